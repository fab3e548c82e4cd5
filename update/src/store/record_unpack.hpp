#pragma once
// One record of a package, fetched on its own, unpacked into its file: the record's
// local header must agree with the file index (name, method, sizes), its data must
// inflate to the index's size with the header's CRC-32, and the file's SHA-256 must be
// the index's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "formats/file_index.hpp"
#include "system/os.hpp"

namespace kestrove {

// Reads entry's record from records, where its first byte is at `at` and it runs for
// entry.end - entry.offset bytes, and writes the file to target: into made when given
// (target, already made and still empty), else created, replacing a file of that
// name. Gives the written file, still open, for the caller to flush and close. Fails with a short lower-case text naming the entry ("the record of {name}
// ..."), or the system's text; a target written before the failure is left for the
// caller to remove with its folder.
[[nodiscard]] Result<NativeFile, std::string> unpack_record(const NativeFile& records, std::uint64_t at,
                                                            const FileIndexEntry& entry,
                                                            const std::filesystem::path& target,
                                                            std::optional<NativeFile> made = std::nullopt);

}  // namespace kestrove
