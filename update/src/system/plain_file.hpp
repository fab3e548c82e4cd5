#pragma once
// Opening a file inside a folder for reading without following any link on the way:
// neither the file itself nor any folder between the base and it may be a symbolic
// link or a junction (a reparse point on Windows).

#include <filesystem>

#include "base/result.hpp"
#include "system/os.hpp"

namespace kestrove {

// Checks that every part of base / folder below base is a plain folder (no link).
// Fails as open_plain_file does for its folders.
Result<void, ReadFailure> check_plain_folders(const std::filesystem::path& base, const std::filesystem::path& folder);

// Whether others may write a file while it is open here.
enum class Writers {
    Allowed,  // others may read, write, rename and delete it meanwhile
    Refused,  // others may only read it, as open_file_refusing_writers (Windows; see
              // OPEN_FILES_KEEP_WRITERS_OUT)
};

// Opens base / relative for reading when every part below base is a plain folder and
// the last a plain file. Fails with "a link" when a part is a link, "not a file" when
// the last part is a folder or anything else, or the system's text (not_found set
// when a part does not exist; a sharing violation when writers are refused and
// another handle may write it). base itself is taken as it is.
Result<NativeFile, ReadFailure> open_plain_file(const std::filesystem::path& base,
                                                const std::filesystem::path& relative,
                                                Writers writers = Writers::Allowed);

}  // namespace kestrove
