#pragma once
// The file index of a release: for every entry of its full package, the file's name,
// size and SHA-256 and the byte range of its whole record inside the package. It is
// published beside the package as kestrove-{version}-files.json and listed in the
// signed manifest with kind "files", so a launcher that holds an earlier release can
// copy the files it has and fetch only the records of the others.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/manifest.hpp"

namespace kestrove {

// The manifest file kind of the index.
inline constexpr std::string_view FILE_INDEX_KIND = "files";

// The largest index text that is read: a release of tens of thousands of files fits.
inline constexpr std::size_t MAX_FILE_INDEX_SIZE = std::size_t{8} << 20;

// The full package the index describes.
struct FileIndexPackage {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// One file of the package. Its record is the bytes [offset, end) of the package:
// local header, name, extra field, stored data and data descriptor if any.
struct FileIndexEntry {
    std::string name;    // as stored, forward slashes
    std::uint64_t size = 0;
    std::string sha256;  // of the unpacked file, 64 lower-case hexadecimal digits
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    std::uint32_t method = 0;  // 0 stored, 8 Deflate
};

struct FileIndex {
    std::uint32_t format = 0;
    FileIndexPackage package;
    std::vector<FileIndexEntry> entries;  // in the package's order
};

// "kestrove-{version}-files.json".
std::string file_index_name(std::string_view version);

// The manifest's first file entry of kind "files"; none when it has none.
std::optional<PackageFile> file_index_entry(const Manifest& manifest);

// The path an entry's name gives inside the release folder: the name is valid UTF-8,
// names no folder and unpacks inside the folder (enclosed_zip_name). None when it does
// not. Two names that give the same path in ASCII lower case are one file on Windows.
std::optional<std::filesystem::path> indexed_file_path(std::string_view name);

// Reads the index as strictly as the manifest (duplicate fields refused, nothing after
// the document, sizes as integers), then checks what a launcher relies on: format 1, a
// package of a safe file name and 64 lower-case digits, and for every entry a name that
// unpacks inside the release folder (not a folder, not met before in any letter case),
// method 0 or 8, 64 lower-case digits, and a record inside the package after the one
// before it, long enough for its local header and name (and, stored, its data). Fails
// with too_large_detail above MAX_FILE_INDEX_SIZE, else with the reader's message or
// "entry {n}: {what}" / "package: {what}".
Result<FileIndex, std::string> parse_file_index(std::string_view text);

// The index as JSON text: fixed field order, two-space indent, each entry on one line,
// ending with a line feed. The same index gives the same bytes.
std::string file_index_to_json(const FileIndex& index);

// The length of a record's local header with its name and no extra field: the least
// a record can be.
std::uint64_t least_record_size(const FileIndexEntry& entry);

}  // namespace kestrove
