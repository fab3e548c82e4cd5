#pragma once
// Unpacking a release package (a ZIP archive) into a folder.

#include <filesystem>

#include "base/result.hpp"
#include "store/update_error.hpp"
#include "system/os.hpp"

namespace kestrove {

// Unpacks every entry, in the archive's order, to its enclosed name under
// destination (created with its parents), replacing files of the same name. Reads
// the package through an 8 192-byte buffer and never holds it in memory. Every file
// is flushed to the disk before this returns (on threads of their own, FlushQueue,
// while the next entries are written).
// Fails with: TryLater and the system's text when the package cannot be opened or a
// folder or file cannot be made or written; PackageMismatch with the ZIP reader's
// text when the archive, an entry or an entry's data is damaged (a corrupt Deflate
// stream, a size or CRC that does not match: ZipError::Corrupt); PackageMismatch
// "unsafe path {name}" for an entry without an enclosed name (with its stored name as
// text); TryLater with the reader's text when a read of the package fails
// (ZipError::Io), which another attempt may get past. What was
// written before a failure stays. The files are made a few entries ahead of the
// writing on a second thread (FilesAhead); those a failure leaves unwritten are
// removed again.
[[nodiscard]] Result<void, UpdateError> unpack_package(const std::filesystem::path& package,
                                                       const std::filesystem::path& destination);

// The same from a package already open (the one whose bytes were checked), whatever
// its position; the file is taken and closed at the end.
[[nodiscard]] Result<void, UpdateError> unpack_package(NativeFile package, const std::filesystem::path& destination);

}  // namespace kestrove
