#pragma once
// A strict reader of ZIP archives on zlib: stored and Deflate entries, ZIP64 sizes,
// offsets and entry counts, a prefix before the archive (a self-extracting stub) and
// bytes after it. Whatever is inconsistent is refused with a short lower-case text:
// local headers that disagree with the central directory, entries beyond the file or
// overlapping each other, sizes or CRCs that the data does not match, encryption,
// other compression methods, archives split over several disks.
// Those refusals are ZipError::Corrupt; a read of the file that fails (or gives
// fewer bytes than the file held when it was opened) is ZipError::Io, with the
// system's error where there is one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "formats/zip_error.hpp"
#include "formats/zip_source.hpp"
#include "system/os.hpp"

namespace kestrove {

// One entry as the central directory describes it.
struct ZipEntry {
    std::string raw_name;        // the stored bytes of the name
    std::string name;            // the name as text (zip_name_text), for messages
    bool name_is_exact = true;   // false when flagged as UTF-8 but malformed
    std::uint16_t flags = 0;
    std::uint16_t method = 0;    // 0 stored, 8 Deflate
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;      // decompressed
    std::uint64_t header_offset = 0;  // of the local header, in the file
    std::uint64_t limit = 0;          // where the next entry or the central directory begins
    std::uint64_t data_offset = 0;    // of the data; known once ZipArchive::entry has read the local header
    bool wide_descriptor = false;     // the local header used ZIP64 fields

    // A folder entry: the name ends with "/" or "\".
    bool is_folder() const;
    // The name as a safe relative path (enclosed_zip_name), none when unsafe.
    std::optional<std::filesystem::path> enclosed_name() const;
};

class ZipArchive {
public:
    // Reads the end records and the whole central directory and checks that every
    // entry lies inside the archive, apart from the others. Takes the file. Fails with
    // Corrupt, or Io when the file cannot be read.
    static Result<ZipArchive, ZipError> open(NativeFile file);

    std::size_t entry_count() const { return entries_.size(); }
    // The entry at index (below entry_count) as the central directory lists it, its
    // local header not read yet (data_offset unknown). The list does not change once
    // the archive is open, so another thread may read it while this one reads entries.
    const ZipEntry& listed_entry(std::size_t index) const { return entries_[index]; }

    // The entry at index (below entry_count) with its local header read and checked
    // against the central directory: encryption, method, name, sizes and CRC. Fails
    // with Corrupt, or Io when the header cannot be read.
    Result<ZipEntry, ZipError> entry(std::size_t index);

private:
    friend class ZipEntryReader;
    ZipArchive(ZipSource source, std::vector<ZipEntry> entries);

    ZipSource source_;
    std::vector<ZipEntry> entries_;
};

// The decompressed bytes of one entry. Borrows the archive, which must outlive it;
// one reader at a time reads the archive's buffer.
class ZipEntryReader {
public:
    // entry comes from archive.entry().
    ZipEntryReader(ZipArchive& archive, ZipEntry entry);
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Fills out (which must not be empty) as far as the entry goes, so fewer bytes
    // come only at its end, and gives the count; 0 at the end, after the size, the CRC
    // and any data descriptor have been checked. Fails with Corrupt on corrupt
    // compressed data or a size or CRC mismatch, with Io "reading {name}: {text}" when
    // the file cannot be read; once failed it keeps failing with the same error.
    Result<std::size_t, ZipError> read(std::span<char> out);

private:
    struct Inflater;

    Result<std::size_t, ZipError> read_stored(std::span<char> out);
    Result<std::size_t, ZipError> read_deflated(std::span<char> out);
    Result<void, ZipError> finish();
    Result<void, ZipError> check_descriptor();

    ZipSource* source_;
    ZipEntry entry_;
    std::unique_ptr<Inflater> inflater_;
    std::uint64_t consumed_ = 0;  // compressed bytes used
    std::uint64_t produced_ = 0;  // decompressed bytes given out
    std::uint32_t crc_ = 0;
    bool finished_ = false;
    std::optional<ZipError> failure_;
};

}  // namespace kestrove
