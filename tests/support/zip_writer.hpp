#pragma once
// A small ZIP writer for tests: well-formed archives, and archives damaged in one
// chosen way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::test {

struct ZipTestEntry {
    std::string name;
    std::string data;                           // the decompressed content
    bool deflate = false;                       // Deflate-compressed, else stored
    std::optional<std::string> compressed;      // these bytes as the entry's data instead
    std::uint16_t flags = 0;                    // extra flag bits (bit 0: encrypted, bit 11: UTF-8)
    std::optional<std::uint16_t> method;        // a different method number in both headers
    std::optional<std::uint32_t> crc;           // a different CRC in both headers
    std::optional<std::uint64_t> size;          // a different decompressed size in both headers
    std::optional<std::string> local_name;      // a different name in the local header only
    std::optional<std::uint64_t> local_size;    // a different decompressed size in the local header only
    enum class Descriptor { None, Signed, Unsigned } descriptor = Descriptor::None;
    std::optional<std::uint32_t> descriptor_crc;  // a different CRC in the data descriptor only
    bool zip64 = false;                         // ZIP64 extra fields for sizes and offset
    std::optional<std::uint64_t> offset;        // a different local header offset in the central directory
};

struct ZipTestArchive {
    std::vector<ZipTestEntry> entries;
    std::uint64_t start = 0;    // file offset at which the archive will be written (offsets count from it)
    std::string prefix;         // bytes put before the archive without changing its offsets (a stub)
    std::string trailing;       // bytes after the end record
    std::string comment;        // the archive comment
    bool zip64_end = false;     // ZIP64 end records even when nothing needs them
    std::optional<std::uint64_t> declared_entries;  // a different entry count in the end records
};

// The archive's bytes (prefix first; the caller writes them at `start`).
std::string build_zip(const ZipTestArchive& archive);

// Writes an archive of these entries to path (creating its folders).
void write_zip(const std::filesystem::path& path, std::vector<ZipTestEntry> entries);

// Raw Deflate data (no zlib header) of the bytes.
std::string deflate_raw(std::string_view data);

// size bytes that Deflate cannot shrink much (the same for the same seed), so that
// records have real lengths.
std::string noise(std::size_t size, unsigned seed);

// The CRC-32 of the bytes.
std::uint32_t crc32_of(std::string_view data);

}  // namespace kestrove::test
