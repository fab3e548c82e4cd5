#pragma once
// The file index of a written package, derived from the package itself: every entry's
// name, unpacked size and SHA-256 and the byte range of its whole record.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "formats/file_index.hpp"

namespace kestrove {

// Reads the package with the launcher's ZIP reader, inflates every entry to hash it,
// and gives the index of it (format 1; package is the name, size and SHA-256 given).
// A record runs from its local header to where the next record (or the central
// directory) begins, which for a package of write_package is exactly its end. Fails
// with the reader's text naming the entry, or the system's text.
Result<FileIndex, std::string> index_package(const std::filesystem::path& package, const FileIndexPackage& described);

// Compares a published index text with the package's own index, entry by entry.
// Fails with the first difference: "the index cannot be read: {reader's message}",
// "the index describes another package", "the index has {n} entries, the package
// {m}", or "entry {i} ({name}) differs: {field}".
Result<void, std::string> compare_index(std::string_view published, const FileIndex& wanted);

}  // namespace kestrove
