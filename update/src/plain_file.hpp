#pragma once
// Opening a file inside a folder for reading without following any link on the way:
// neither the file itself nor any folder between the base and it may be a symbolic
// link or a junction (a reparse point on Windows).

#include <filesystem>

#include "os.hpp"
#include "result.hpp"

namespace kestrove {

// Opens base / relative for reading when every part below base is a plain folder and
// the last a plain file. Fails with "a link" when a part is a link, "not a file" when
// the last part is a folder or anything else, or the system's text (not_found set
// when a part does not exist). base itself is taken as it is.
Result<NativeFile, ReadFailure> open_plain_file(const std::filesystem::path& base,
                                                const std::filesystem::path& relative);

}  // namespace kestrove
