/*
 * Opens a ZIP archive and unpacks its entries, checking its records against each other.
 * ZipArchive::open finds the end records, places the central directory, reads its entries and
 * gives each a limit its bytes may not pass. ZipArchive::entry then compares one entry with its
 * local header and sets where its data begins, which ZipEntryReader needs. The reader takes the
 * data piece by piece through the archive's ZipSource and checks size, CRC and data descriptor at
 * the end. It keeps a pointer to that source, so the archive must outlive its readers and not be
 * moved under them.
 */
#include "formats/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <numeric>

#include "base/text.hpp"
#include "formats/zip_name.hpp"
#include "formats/zip_records.hpp"

namespace kestrove {
namespace {

using namespace zip;

// Fixed lengths in bytes of the central header, the end record, the ZIP64 end record and its
// locator, without the variable parts that may follow.
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t END64_SIZE = 56;
constexpr std::size_t LOCATOR_SIZE = 20;
// The most that the end record's 16-bit comment length can say.
constexpr std::size_t MAX_COMMENT = 65535;

// Bit 13 of the flags, which ZipArchive::entry treats as encryption.
constexpr std::uint16_t FLAG_MASKED_HEADERS = 0x2000;

// a + b, or UINT64_MAX when that does not fit.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// For faults in the archive's bytes; a failed read is passed on through fail instead, so that it
// keeps its Io kind.
Failure<ZipError> refuse(std::string text) { return fail(ZipError::corrupt(std::move(text))); }

// The error named after the entry being read, of the same kind.
ZipError read_failure(const ZipEntry& entry, ZipError error) {
    error.text = "reading " + entry.name + ": " + error.text;
    return error;
}

// The ZIP64 extended information of an extra field: the 64-bit values of those
// fields whose 32-bit (or 16-bit) slot holds the marker, in their fixed order.
struct Zip64Values {
    // Set when the block is found, even if no value is needed from it; ZipArchive::entry uses it
    // to choose the descriptor width tried first.
    bool present = false;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t offset = 0;
    std::uint64_t disk = 0;
};

// Reads the needed values; false when the block is missing or too short for them.
// `both_sizes`: a local header's block holds both sizes when either is needed.
bool read_zip64_extra(std::string_view extra, bool need_size, bool need_compressed, bool need_offset,
                      bool need_disk, bool both_sizes, Zip64Values& values) {
    // Stays empty when there is no such block, so that a needed value then fails in take.
    std::string_view data;
    // A block is an id and a length of 2 bytes each, then its data; the condition leaves room for
    // the first 4 bytes.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = le16(extra.data() + at);
        const std::uint16_t length = le16(extra.data() + at + 2);
        if (at + 4 + length > extra.size()) break;  // a damaged tail is not read further
        if (id == ZIP64_EXTRA) {
            data = extra.substr(at + 4, length);
            values.present = true;
            break;
        }
        at += 4 + length;
    }
    // With 16 bytes or more in a local block, both sizes must be taken even if one is marked: when
    // that is the compressed size, its value sits at byte 8, and byte 0 holds the other.
    if (both_sizes && (need_size || need_compressed) && data.size() >= 16) need_size = need_compressed = true;
    std::size_t at = 0;
    const auto take = [&](bool needed, std::uint64_t& out, std::size_t width) {
        // A value that is not needed has no room in the block, so the position does not move.
        if (!needed) return true;
        if (at + width > data.size()) return false;
        out = width == 8 ? le64(data.data() + at) : le32(data.data() + at);
        at += width;
        return true;
    };
    // With the size and the offset needed, they are read at bytes 0 and 8; another order of these
    // calls would swap the values.
    return take(need_size, values.size, 8) && take(need_compressed, values.compressed_size, 8) &&
           take(need_offset, values.offset, 8) && take(need_disk, values.disk, 4);
}

// Where the central directory is, what it holds, and where the archive proper begins.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    // Counted from the archive's own beginning, so it falls short of the file position when other
    // bytes stand before the archive.
    std::uint64_t offset = 0;   // as declared
    std::uint64_t end = 0;      // the first end record after it (ZIP64 or classic)
};

const std::string SPLIT = "archives split over several disks are not supported";

// The position of the end of central directory record: the last signature within
// the comment's reach of the end whose comment fits in the file. Bytes after the
// comment are allowed, as common readers allow them.
Result<std::uint64_t, ZipError> find_end_record(ZipSource& source) {
    const std::uint64_t size = source.size();
    if (size < END_SIZE) return refuse("not a ZIP archive");
    // A file of 100000 bytes is searched down to 100000 - 22 - 65535 = 34443, one of 65557 bytes
    // or fewer down to 0.
    const std::uint64_t lowest = size > END_SIZE + MAX_COMMENT ? size - END_SIZE - MAX_COMMENT : 0;
    std::uint64_t end = size;
    for (;;) {
        const std::uint64_t start = end - lowest > ZipSource::BUFFER_SIZE ? end - ZipSource::BUFFER_SIZE : lowest;
        auto window = source.window(start, static_cast<std::size_t>(end - start));
        if (!window) return fail(window.error());
        const std::span<const char> bytes = *window;
        // Starts at the last place with room for 22 bytes and runs down to 0. The test comes
        // before the decrement, so the body does not see a wrapped index; a window of 22 bytes
        // gives i = 0 alone.
        for (std::size_t i = bytes.size() >= END_SIZE ? bytes.size() - END_SIZE + 1 : 0; i-- > 0;) {
            if (le32(bytes.data() + i) != END_SIGNATURE) continue;
            const std::uint64_t at = start + i;
            // Bytes 20 and 21 hold the comment's length. A signature whose comment would pass the
            // end of the file is taken for chance bytes and the search goes on.
            if (at + END_SIZE + le16(bytes.data() + i + 20) <= size) return at;
        }
        if (start == lowest) return refuse("not a ZIP archive (no end of central directory record)");
        end = start + END_SIZE - 1;  // overlap, so a record across the boundary is seen
    }
}

// A place with fewer than 4 bytes after it gives false and not an error, so callers can probe
// positions that may not exist.
Result<bool, ZipError> has_signature(ZipSource& source, std::uint64_t at, std::uint32_t signature) {
    if (at > source.size() || source.size() - at < 4) return false;
    char bytes[4];
    if (auto r = source.read(at, bytes); !r) return fail(r.error());
    return le32(bytes) == signature;
}

// Reads the ZIP64 end record that the locator before the classic end record points at.
Result<Directory, ZipError> read_zip64_end(ZipSource& source, std::uint64_t locator_at) {
    char locator[LOCATOR_SIZE];
    if (auto r = source.read(locator_at, locator); !r) return fail(r.error());
    // The disk that holds the ZIP64 end record must be 0, and the number of disks 0 or 1.
    if (le32(locator + 4) != 0 || le32(locator + 16) > 1) return refuse(SPLIT);
    const std::uint64_t declared = le64(locator + 8);
    // The declared place, or right before the locator when a prefix moved the archive.
    std::array<std::uint64_t, 2> candidates{declared, locator_at >= END64_SIZE ? locator_at - END64_SIZE : UINT64_MAX};
    for (const std::uint64_t at : candidates) {
        // UINT64_MAX marks a candidate that does not exist. The capped sum keeps a declared place
        // near 2^64 from wrapping round to a small one.
        if (at == UINT64_MAX || add(at, END64_SIZE) > locator_at) continue;
        char record[END64_SIZE];
        if (auto r = source.read(at, record); !r) return fail(r.error());
        if (le32(record) != END64_SIGNATURE) continue;
        const std::uint64_t length = le64(record + 4);
        // The length leaves out the record's first 12 bytes, so the least is 56 - 12 = 44. A
        // longer record is accepted as long as it ends by the locator.
        if (length < END64_SIZE - 12 || add(add(at, 12), length) > locator_at) continue;
        // Both disk numbers must be 0, and the entries on this disk must be all the entries.
        if (le32(record + 16) != 0 || le32(record + 20) != 0 || le64(record + 24) != le64(record + 32)) {
            return refuse(SPLIT);
        }
        // The record's own position becomes the directory's end, because the central directory
        // stands before this record and not right before the classic one.
        return Directory{le64(record + 32), le64(record + 40), le64(record + 48), at};
    }
    return refuse("the ZIP64 end of central directory record is missing");
}

// Reads the classic end record and, if a ZIP64 locator stands right before it, the ZIP64 record as
// well. The ZIP64 values are then the ones returned, once the classic ones are seen not to
// contradict them.
Result<Directory, ZipError> read_end_records(ZipSource& source) {
    auto end_at = find_end_record(source);
    if (!end_at) return fail(end_at.error());
    char end[END_SIZE];
    if (auto r = source.read(*end_at, end); !r) return fail(r.error());
    const std::uint16_t disk = le16(end + 4);
    const std::uint16_t directory_disk = le16(end + 6);
    const std::uint16_t disk_entries = le16(end + 8);
    const Directory classic{le16(end + 10), le32(end + 12), le32(end + 16), *end_at};

    bool zip64 = false;
    // A locator ends exactly where the classic record begins, so with fewer than 20 bytes before
    // it there is none.
    if (*end_at >= LOCATOR_SIZE) {
        auto found = has_signature(source, *end_at - LOCATOR_SIZE, LOCATOR_SIGNATURE);
        if (!found) return fail(found.error());
        zip64 = *found;
    }
    if (!zip64) {
        // Without a locator the fields are plain numbers: 65535 entries is then a count and not a
        // marker.
        if (disk != 0 || directory_disk != 0 || disk_entries != classic.entries) return refuse(SPLIT);
        return classic;
    }
    auto wide = read_zip64_end(source, *end_at - LOCATOR_SIZE);
    if (!wide) return wide;
    // A classic field that does not hold the marker must say the same as the ZIP64 one.
    if ((disk != MAX16 && disk != 0) || (directory_disk != MAX16 && directory_disk != 0)) return refuse(SPLIT);
    if ((classic.entries != MAX16 && classic.entries != wide->entries) ||
        (classic.size != MAX32 && classic.size != wide->size) ||
        (classic.offset != MAX32 && classic.offset != wide->offset)) {
        return refuse("the end of central directory records disagree");
    }
    return wide;
}

// The central directory's real start and the prefix: bytes before the archive (a
// self-extracting stub) shift every offset, as common readers allow.
struct Placement {
    // The directory's position in the file, prefix included.
    std::uint64_t start = 0;
    // Added to each declared header offset to give its position in the file.
    std::uint64_t prefix = 0;
};

Result<Placement, ZipError> place_directory(ZipSource& source, const Directory& directory) {
    // Comes first because the subtraction below would wrap otherwise.
    if (directory.size > directory.end) return refuse("the central directory lies outside the file");
    const std::uint64_t right_before_end = directory.end - directory.size;
    // This place is tried first because it also reveals a prefix: an end of 1500, a size of 200
    // and a declared offset of 1000 give start 1300 and prefix 300.
    if (right_before_end >= directory.offset) {
        auto found = has_signature(source, right_before_end, CENTRAL_SIGNATURE);
        if (!found) return fail(found.error());
        // A directory without entries has no signature to find, so the numbers alone decide.
        if (*found || directory.entries == 0) return Placement{right_before_end, right_before_end - directory.offset};
    }
    // Serves an archive with other bytes between the directory and its end record: the declared
    // offset is used as it stands, with no prefix.
    if (add(directory.offset, directory.size) <= directory.end) {
        auto found = has_signature(source, directory.offset, CENTRAL_SIGNATURE);
        if (!found) return fail(found.error());
        if (*found) return Placement{directory.offset, 0};
    }
    return refuse("the central directory is not where the end record says");
}

// The callers take length from 16-bit fields, so the text is at most 65535 bytes.
Result<std::string, ZipError> read_text(ZipSource& source, std::uint64_t at, std::size_t length) {
    std::string text(length, '\0');
    if (auto r = source.read(at, text); !r) return fail(r.error());
    return text;
}

Result<std::vector<ZipEntry>, ZipError> read_central_directory(ZipSource& source, const Directory& directory,
                                                               const Placement& placement) {
    const std::string damaged = "the central directory is damaged";
    std::vector<ZipEntry> entries;
    // The declared count may be far too high, so it is capped by the number of 46-byte headers
    // that fit in the directory: 4600 bytes reserve room for at most 100.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(directory.entries, directory.size / CENTRAL_SIZE)));
    const std::uint64_t end = placement.start + directory.size;
    for (std::uint64_t at = placement.start; at < end;) {
        // Neither this difference nor the one below can wrap: at is below end, and a record longer
        // than what is left is refused before at moves on.
        if (end - at < CENTRAL_SIZE) return refuse(damaged);
        char header[CENTRAL_SIZE];
        if (auto r = source.read(at, header); !r) return fail(r.error());
        if (le32(header) != CENTRAL_SIGNATURE) return refuse(damaged);
        const std::size_t name_length = le16(header + 28);
        const std::size_t extra_length = le16(header + 30);
        const std::size_t comment_length = le16(header + 32);
        const std::uint64_t record = CENTRAL_SIZE + name_length + extra_length + comment_length;
        if (record > end - at) return refuse(damaged);

        ZipEntry entry;
        entry.flags = le16(header + 8);
        entry.method = le16(header + 10);
        entry.crc = le32(header + 16);
        entry.compressed_size = le32(header + 20);
        entry.size = le32(header + 24);
        std::uint64_t disk = le16(header + 34);
        std::uint64_t offset = le32(header + 42);
        auto name = read_text(source, at + CENTRAL_SIZE, name_length);
        if (!name) return fail(name.error());
        entry.raw_name = std::move(*name);
        const bool flagged_utf8 = (entry.flags & FLAG_UTF8) != 0;
        // The decoded name serves messages and enclosed_name; raw_name is what the local header is
        // compared with.
        entry.name = zip_name_text(entry.raw_name, flagged_utf8);
        // False for a malformed name flagged as UTF-8: its text holds replacement characters, and
        // enclosed_name then gives no path.
        entry.name_is_exact = !flagged_utf8 || is_valid_utf8(entry.raw_name);

        auto extra = read_text(source, at + CENTRAL_SIZE + name_length, extra_length);
        if (!extra) return fail(extra.error());
        // A field with all its bits set says that its value is in the ZIP64 block. The four
        // answers are taken before the fields are overwritten.
        const bool need_size = entry.size == MAX32;
        const bool need_compressed = entry.compressed_size == MAX32;
        const bool need_offset = offset == MAX32;
        const bool need_disk = disk == MAX16;
        if (need_size || need_compressed || need_offset || need_disk) {
            Zip64Values wide;
            // A central block holds the marked fields alone, so both_sizes is false, unlike for a
            // local header.
            if (!read_zip64_extra(*extra, need_size, need_compressed, need_offset, need_disk, false, wide)) {
                return refuse("the ZIP64 fields of " + entry.name + " are missing");
            }
            if (need_size) entry.size = wide.size;
            if (need_compressed) entry.compressed_size = wide.compressed_size;
            if (need_offset) offset = wide.offset;
            if (need_disk) disk = wide.disk;
        }
        if (disk != 0) return refuse(SPLIT);
        // The difference is the directory's start in the archive's own count, as offset is.
        // Testing before the prefix is added keeps that sum from wrapping. An offset equal to the
        // start passes here and fails in check_apart, where no room is left for its header.
        if (offset > placement.start - placement.prefix) return refuse(entry.name + " lies outside the archive");
        entry.header_offset = offset + placement.prefix;
        entries.push_back(std::move(entry));
        at += record;
    }
    // The walk above goes by the directory's size, so the declared count is a second, separate
    // check.
    if (entries.size() != directory.entries) {
        return refuse("the central directory holds " + std::to_string(entries.size()) + " entries, the end record says " +
                      std::to_string(directory.entries));
    }
    return entries;
}

// Each entry's local header, name and data must end before the next entry begins
// (in file order) and the last before the central directory; sets each limit.
Result<void, ZipError> check_apart(std::vector<ZipEntry>& entries, std::uint64_t directory_start) {
    std::vector<std::size_t> order(entries.size());
    // Positions are sorted and not the entries, because ZipArchive::entry numbers them in
    // directory order.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].header_offset < entries[b].header_offset; });
    for (std::size_t k = 0; k < order.size(); ++k) {
        ZipEntry& entry = entries[order[k]];
        const bool last = k + 1 == order.size();
        // Of two entries at the same offset, the first in this order gets a limit equal to its own
        // start, and so is refused as overlapping.
        entry.limit = last ? directory_start : entries[order[k + 1]].header_offset;
        // A lower bound, as the local extra field's length is not yet known. At offset 1000, a
        // name of 5 bytes and 100 compressed bytes need a limit of at least 1000 + 30 + 5 + 100 =
        // 1135.
        const std::uint64_t least_end =
            add(add(entry.header_offset, LOCAL_SIZE + entry.raw_name.size()), entry.compressed_size);
        if (least_end > entry.limit) {
            if (last) return refuse(entry.name + " runs into the central directory or past the end of the file");
            return refuse("the entries " + entry.name + " and " + entries[order[k + 1]].name + " overlap");
        }
    }
    return {};
}

}  // namespace

bool ZipEntry::is_folder() const { return is_zip_folder_name(raw_name); }

std::optional<std::filesystem::path> ZipEntry::enclosed_name() const {
    if (!name_is_exact) return std::nullopt;
    return enclosed_zip_name(name);
}

ZipArchive::ZipArchive(ZipSource source, std::vector<ZipEntry> entries)
    : source_(std::move(source)), entries_(std::move(entries)) {}

Result<ZipArchive, ZipError> ZipArchive::open(NativeFile file) {
    auto source = ZipSource::open(std::move(file));
    if (!source) return fail(source.error());
    auto directory = read_end_records(*source);
    if (!directory) return fail(directory.error());
    auto placement = place_directory(*source, *directory);
    if (!placement) return fail(placement.error());
    auto entries = read_central_directory(*source, *directory, *placement);
    if (!entries) return fail(entries.error());
    if (auto apart = check_apart(*entries, placement->start); !apart) return fail(apart.error());
    return ZipArchive(std::move(*source), std::move(*entries));
}

// Works on a copy and returns it with data_offset and wide_descriptor set; the archive's list
// stays as it was. A fault in one entry therefore does not stop the others from being read.
Result<ZipEntry, ZipError> ZipArchive::entry(std::size_t index) {
    if (index >= entries_.size()) return refuse("no entry " + std::to_string(index));
    ZipEntry entry = entries_[index];
    const std::string disagree = "the local header of " + entry.name + " disagrees with the central directory";
    // Tested before the headers are compared, so that such an entry is reported as encrypted and
    // not as one whose headers disagree.
    if (entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION | FLAG_MASKED_HEADERS)) {
        return refuse(entry.name + " is encrypted");
    }
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE) {
        return refuse(entry.name + " uses an unsupported compression method (" + std::to_string(entry.method) + ")");
    }
    // read_stored reads entry.size bytes, while the limit is checked with compressed_size, so the
    // two must be equal.
    if (entry.method == METHOD_STORED && entry.compressed_size != entry.size) {
        return refuse("the sizes of the stored entry " + entry.name + " disagree");
    }

    char header[LOCAL_SIZE];
    if (auto r = source_.read(entry.header_offset, header); !r) return fail(r.error());
    if (le32(header) != LOCAL_SIGNATURE) return refuse("the local header of " + entry.name + " is missing");
    const std::uint16_t flags = le16(header + 6);
    if (flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) return refuse(entry.name + " is encrypted");
    // The exclusive or keeps the bits in which the two headers differ. Just the descriptor flag
    // has to match here, since it decides whether zeros are accepted below.
    if (le16(header + 8) != entry.method || ((flags ^ entry.flags) & FLAG_DESCRIPTOR) != 0) return refuse(disagree);
    const std::size_t name_length = le16(header + 26);
    const std::size_t extra_length = le16(header + 28);
    if (name_length != entry.raw_name.size()) return refuse(disagree);
    auto name = read_text(source_, entry.header_offset + LOCAL_SIZE, name_length);
    if (!name) return fail(name.error());
    if (*name != entry.raw_name) return refuse(disagree);
    auto extra = read_text(source_, entry.header_offset + LOCAL_SIZE + name_length, extra_length);
    if (!extra) return fail(extra.error());

    const std::uint32_t crc = le32(header + 14);
    std::uint64_t compressed_size = le32(header + 18);
    std::uint64_t size = le32(header + 22);
    Zip64Values wide;
    if (size == MAX32 || compressed_size == MAX32) {
        if (!read_zip64_extra(*extra, size == MAX32, compressed_size == MAX32, false, false, true, wide)) {
            return refuse("the ZIP64 fields of " + entry.name + " are missing");
        }
        if (size == MAX32) size = wide.size;
        if (compressed_size == MAX32) compressed_size = wide.compressed_size;
    } else {
        // No value is needed, so the result is ignored; the call is made for wide.present.
        read_zip64_extra(*extra, false, false, false, false, true, wide);
    }
    // With a data descriptor the local header may leave the values as zeros.
    const auto agrees = [&](std::uint64_t local, std::uint64_t central) {
        return local == central || ((flags & FLAG_DESCRIPTOR) != 0 && local == 0);
    };
    if (!agrees(crc, entry.crc) || !agrees(compressed_size, entry.compressed_size) || !agrees(size, entry.size)) {
        return refuse(disagree);
    }
    // Uses the local extra field's length, which may differ from the central one.
    entry.data_offset = entry.header_offset + LOCAL_SIZE + name_length + extra_length;
    // Repeats the test of check_apart with the real start of the data. check_descriptor relies on
    // it when it subtracts the data's end from the limit.
    if (add(entry.data_offset, entry.compressed_size) > entry.limit) {
        return refuse(entry.name + " runs into the next entry or past the end of the file");
    }
    // Decides which width check_descriptor tries first; it still tries the other.
    entry.wide_descriptor = wide.present || entry.size >= MAX32 || entry.compressed_size >= MAX32;
    return entry;
}

// zlib's state. It lives behind a pointer so that moving a reader leaves the z_stream where it is,
// as zlib's internal state points back to it.
struct ZipEntryReader::Inflater {
    z_stream stream{};
    // Set after inflateInit2 succeeds, so that inflateEnd is not called on a stream that was not
    // set up.
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

ZipEntryReader::ZipEntryReader(ZipArchive& archive, ZipEntry entry)
    : source_(&archive.source_), entry_(std::move(entry)) {
    if (entry_.method == METHOD_DEFLATE) {
        inflater_ = std::make_unique<Inflater>();
        // Raw Deflate data, no zlib header: negative window bits.
        if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK) {
            // A constructor has no result to return, so the failure is kept and the first read
            // reports it.
            failure_ = read_failure(entry_, ZipError::io("out of memory"));
        } else {
            inflater_->ready = true;
        }
    }
}

// Defined here because Inflater must be a complete type where its pointer is destroyed.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

// Gives the entry's next bytes. A failure is kept and returned by each later call, so a broken
// stream is not resumed. Bytes from earlier calls are unconfirmed until the checks at the end of
// the entry have passed.
Result<std::size_t, ZipError> ZipEntryReader::read(std::span<char> out) {
    if (failure_) return fail(*failure_);
    // An empty buffer gives 0 as well, so 0 marks the entry's end just for a buffer that has room.
    if (finished_ || out.empty()) return std::size_t{0};
    auto got = entry_.method == METHOD_STORED ? read_stored(out) : read_deflated(out);
    if (!got) failure_ = got.error();
    return got;
}

Result<std::size_t, ZipError> ZipEntryReader::read_stored(std::span<char> out) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), entry_.size - produced_));
    if (auto r = source_->read(entry_.data_offset + produced_, out.first(n)); !r) {
        return fail(read_failure(entry_, r.error()));
    }
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), n));
    produced_ += n;
    // The checks run in the call that reads the last piece, so a wrong CRC makes that read fail.
    // An empty entry gets here on its first read, with n = 0.
    if (produced_ == entry_.size) {
        if (auto r = finish(); !r) return fail(r.error());
    }
    return n;
}

Result<std::size_t, ZipError> ZipEntryReader::read_deflated(std::span<char> out) {
    z_stream& z = inflater_->stream;
    const std::string corrupt = "the compressed data of " + entry_.name + " is corrupt";
    // One byte more than the declared size may come out: enough to see that it is too long.
    const std::uint64_t remaining = entry_.size - produced_;
    // zlib counts the output in a uInt, so one call gives at most 2^30 bytes.
    const std::uint64_t wanted = std::min<std::uint64_t>(out.size(), 1u << 30);
    // With 10 bytes left and a buffer of 100, room is 11, and an eleventh byte shows that the data
    // is too long. With a buffer of 10, room is 10, and the stream's end is met in the next call,
    // where room is 1.
    const std::uint64_t room = remaining < wanted ? remaining + 1 : wanted;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(room);
    bool ended = false;
    // Ends when room is filled or the stream ends, so a successful call that gives 0 bytes has
    // reached the entry's end.
    while (z.avail_out > 0) {
        // consumed_ counts what inflate has taken, not what was fetched, so the next window begins
        // exactly where it stopped.
        if (z.avail_in == 0 && consumed_ < entry_.compressed_size) {
            auto window = source_->window(entry_.data_offset + consumed_,
                                          static_cast<std::size_t>(std::min<std::uint64_t>(
                                              ZipSource::BUFFER_SIZE, entry_.compressed_size - consumed_)));
            if (!window) return fail(read_failure(entry_, window.error()));
            if (window->empty()) return fail(read_failure(entry_, ZipError::corrupt("the archive is truncated")));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(window->data()));
            z.avail_in = static_cast<uInt>(window->size());
        }
        const uInt in_before = z.avail_in;
        const uInt out_before = z.avail_out;
        const int status = inflate(&z, Z_NO_FLUSH);
        consumed_ += in_before - z.avail_in;
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        // After the last compressed byte avail_in stays 0. Without the second condition, a Z_OK
        // that moves nothing would repeat this loop without end.
        if (status == Z_BUF_ERROR || (status == Z_OK && in_before == z.avail_in && out_before == z.avail_out)) {
            // No progress: the input ran out before the stream's end.
            return refuse(corrupt + " (it ends early)");
        }
        // zlib allocates its sliding window in the first inflate that needs it: memory may run out there.
        if (status == Z_MEM_ERROR) return fail(read_failure(entry_, ZipError::io("out of memory")));
        if (status != Z_OK) return refuse(corrupt);
    }
    // The window belongs to the archive's buffer: never keep pointing into it.
    z.avail_in = 0;
    z.next_in = nullptr;
    const std::size_t n = static_cast<std::size_t>(room - z.avail_out);
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), n));
    produced_ += n;
    if (produced_ > entry_.size) return refuse(entry_.name + " is longer than its declared size");
    if (ended) {
        // The descriptor is looked for after compressed_size bytes, so a stream that ends earlier
        // would leave bytes between them that belong to neither.
        if (consumed_ != entry_.compressed_size) {
            return refuse("the compressed data of " + entry_.name + " does not end where its size says");
        }
        if (auto r = finish(); !r) return fail(r.error());
    }
    return n;
}

// Runs when the data has ended. finished_ is set last, so a failed check is not later read as the
// entry's end.
Result<void, ZipError> ZipEntryReader::finish() {
    // Matters for Deflate data; read_stored calls this when the two sizes are already equal.
    if (produced_ != entry_.size) return refuse(entry_.name + " is shorter than its declared size");
    if (crc_ != entry_.crc) return refuse("the CRC of " + entry_.name + " does not match");
    if (entry_.flags & FLAG_DESCRIPTOR) {
        if (auto r = check_descriptor(); !r) return r;
    }
    finished_ = true;
    return {};
}

// The data descriptor after the data: an optional signature, the CRC and both sizes
// in 4 or 8 bytes. Whichever layout fits before the limit must repeat the CRC of the
// data and the central directory's sizes.
Result<void, ZipError> ZipEntryReader::check_descriptor() {
    const std::uint64_t at = entry_.data_offset + entry_.compressed_size;
    // Cannot wrap, since ZipArchive::entry has checked that the data ends by the limit. With no
    // room left each layout is passed over and the entry is refused.
    const std::uint64_t room = entry_.limit - at;
    const std::array<std::size_t, 2> widths = entry_.wide_descriptor ? std::array<std::size_t, 2>{8, 4}
                                                                     : std::array<std::size_t, 2>{4, 8};
    // The layouts take 16 or 24 bytes with a signature and 12 or 20 without. A signed one that
    // does not match is not yet a failure: the first 4 bytes may be an unsigned descriptor's CRC
    // that equals the signature.
    for (const bool signed_descriptor : {true, false}) {
        for (const std::size_t width : widths) {
            const std::size_t lead = signed_descriptor ? 4 : 0;
            const std::size_t length = lead + 4 + 2 * width;
            if (length > room) continue;
            // Room for the longest layout: signature 4, CRC 4 and two sizes of 8.
            char bytes[24];
            if (auto r = source_->read(at, std::span<char>(bytes, length)); !r) {
                return fail(read_failure(entry_, r.error()));
            }
            if (signed_descriptor && le32(bytes) != DESCRIPTOR_SIGNATURE) continue;
            const char* p = bytes + lead;
            const std::uint64_t compressed = width == 8 ? le64(p + 4) : le32(p + 4);
            const std::uint64_t size = width == 8 ? le64(p + 12) : le32(p + 8);
            if (le32(p) == crc_ && compressed == entry_.compressed_size && size == entry_.size) return {};
        }
    }
    return refuse("the data descriptor of " + entry_.name + " does not match its data");
}

}  // namespace kestrove
