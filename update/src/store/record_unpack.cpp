/*
 * Turns one ZIP record, found at a given place in an open file, into an unpacked file that has
 * been checked against its index entry. unpack_record first has read_header compare the local
 * header with the entry, and only then opens the target. The data is read in pieces, copied or
 * inflated, and each piece goes through one lambda that counts, checksums, hashes and writes it.
 * After the data, what is left of the record must be nothing or a matching data descriptor, and
 * the CRC-32 and SHA-256 are compared last. Bytes therefore reach the target before they are
 * proven, so the file counts only when the call succeeds.
 */
#include "store/record_unpack.hpp"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "crypto/sha256_stream.hpp"
#include "formats/zip_records.hpp"

namespace kestrove {
namespace {

using namespace zip;

// The most that is read or inflated at a time, so memory use does not grow with the size of the
// file.
constexpr std::size_t CHUNK = 65536;

// Reads exactly out.size() bytes at offset; fewer is a record cut short.
Result<void, std::string> read_exactly(const NativeFile& file, std::uint64_t offset, std::span<char> out,
                                       const std::string& who) {
    auto got = read_file_at(file, offset, out);
    if (!got) return fail(got.error().text);
    if (*got != out.size()) return fail(who + " is cut short");
    return {};
}

// Frees zlib's state on every way out of unpack_record. ready is set only once inflateInit2 has
// succeeded, so a stored record, which never sets it, does not reach inflateEnd.
struct Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

// The record's header values once read and checked.
struct LocalHeader {
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    bool sizes_known = true;  // false: a data descriptor carries them
    std::uint64_t data_offset = 0;  // from the record's start
};

// Every length read from the header is checked against the record's length before it is used, so
// no read leaves the record. The entry's offsets serve only for their difference, because the
// record may lie elsewhere in this file: an entry from 5000 to 5100 is 100 bytes long wherever at
// points.
Result<LocalHeader, std::string> read_header(const NativeFile& records, std::uint64_t at, const FileIndexEntry& entry,
                                             const std::string& who) {
    const std::uint64_t length = entry.end - entry.offset;
    char header[LOCAL_SIZE];
    if (length < LOCAL_SIZE) return fail(who + " is cut short");
    if (auto r = read_exactly(records, at, header, who); !r) return fail(r.error());
    if (le32(header) != LOCAL_SIGNATURE) return fail(who + " has no local header");
    LocalHeader local;
    local.flags = le16(header + 6);
    if (local.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) return fail(who + " is encrypted");
    if (le16(header + 8) != entry.method) return fail(who + " disagrees with the index (method)");
    const std::size_t name_length = le16(header + 26);
    const std::size_t extra_length = le16(header + 28);
    if (LOCAL_SIZE + name_length + extra_length > length) return fail(who + " is cut short");
    std::string name(name_length, '\0');
    if (auto r = read_exactly(records, at + LOCAL_SIZE, name, who); !r) return fail(r.error());
    if (name != entry.name) return fail(who + " disagrees with the index (name)");
    std::string extra(extra_length, '\0');
    if (auto r = read_exactly(records, at + LOCAL_SIZE + name_length, extra, who); !r) return fail(r.error());
    local.crc = le32(header + 14);
    local.compressed_size = le32(header + 18);
    local.size = le32(header + 22);
    // One size at the marker value is enough to need the extra field, and both sizes are then
    // taken from it.
    if (local.size == MAX32 || local.compressed_size == MAX32) {
        // ZIP64: both sizes in the extended information field.
        bool found = false;
        for (std::size_t p = 0; p + 4 <= extra.size();) {
            const std::uint16_t id = le16(extra.data() + p);
            const std::uint16_t n = le16(extra.data() + p + 2);
            // A field that claims more bytes than the extra data holds ends the search, and the
            // record then fails for want of its ZIP64 sizes.
            if (p + 4 + n > extra.size()) break;
            // Two 8-byte sizes need 16 bytes. The unpacked size comes first, right after the
            // field's 4-byte head, and the compressed size 8 bytes later.
            if (id == ZIP64_EXTRA && n >= 16) {
                local.size = le64(extra.data() + p + 4);
                local.compressed_size = le64(extra.data() + p + 12);
                found = true;
                break;
            }
            p += 4 + n;
        }
        if (!found) return fail(who + " has no ZIP64 sizes");
    }
    local.data_offset = LOCAL_SIZE + name_length + extra_length;
    // The header leaves its values at zero when they follow the data. The unpacked size then comes
    // from the index, and for deflated data the compressed size is only an upper bound: everything
    // up to the record's end, descriptor included.
    if ((local.flags & FLAG_DESCRIPTOR) != 0 && local.compressed_size == 0 && local.size == 0 && local.crc == 0) {
        local.sizes_known = false;
        local.size = entry.size;
        local.compressed_size = entry.method == METHOD_STORED ? entry.size : length - local.data_offset;
    } else if (local.size != entry.size) {
        return fail(who + " disagrees with the index (size)");
    }
    if (entry.method == METHOD_STORED && local.compressed_size != local.size) {
        return fail(who + " disagrees with the index (size)");
    }
    // The subtraction cannot wrap, as the header, name and extra data were found to fit in length
    // above.
    if (local.compressed_size > length - local.data_offset) return fail(who + " runs past its end");
    return local;
}

// The descriptor after the data must fill the rest of the record exactly and repeat
// the CRC and sizes.
bool descriptor_matches(std::string_view rest, std::uint32_t crc, std::uint64_t compressed, std::uint64_t size) {
    // The four layouts have different lengths, 16 and 24 bytes with the signature, 12 and 20
    // without, so the length alone picks the one whose values are compared.
    for (const bool signed_descriptor : {true, false}) {
        for (const std::size_t width : {std::size_t{4}, std::size_t{8}}) {
            const std::size_t lead = signed_descriptor ? 4 : 0;
            if (rest.size() != lead + 4 + 2 * width) continue;
            if (signed_descriptor && le32(rest.data()) != DESCRIPTOR_SIGNATURE) continue;
            const char* p = rest.data() + lead;
            const std::uint64_t c = width == 8 ? le64(p + 4) : le32(p + 4);
            const std::uint64_t s = width == 8 ? le64(p + 12) : le32(p + 8);
            if (le32(p) == crc && c == compressed && s == size) return true;
        }
    }
    return false;
}

}  // namespace

Result<NativeFile, std::string> unpack_record(const NativeFile& records, std::uint64_t at, const FileIndexEntry& entry,
                                              const std::filesystem::path& target, std::optional<NativeFile> made) {
    const std::string who = "the record of " + entry.name;
    auto header = read_header(records, at, entry, who);
    if (!header) return fail(header.error());
    Result<NativeFile, OsError> file = made ? Result<NativeFile, OsError>(std::move(*made))
                                            : create_file_for_writing(target);
    if (!file) return fail(file.error().text);

    Inflater inflater;
    if (entry.method == METHOD_DEFLATE) {
        // Negative window bits make zlib expect raw deflate data, which is what a ZIP record
        // holds, with no zlib header or trailer.
        if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) return fail(std::string("out of memory"));
        inflater.ready = true;
    }
    const std::string corrupt = "the compressed data of " + entry.name + " is corrupt";
    std::vector<char> in(CHUNK);
    std::vector<char> out(CHUNK);
    Sha256Stream digest;
    std::uint32_t crc = 0;
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    const std::uint64_t data_at = at + header->data_offset;
    const auto take = [&](std::string_view bytes) -> Result<void, std::string> {
        produced += bytes.size();
        // Checked before the write, so data that inflates without end is stopped and the target
        // never gets more than entry.size bytes.
        if (produced > entry.size) return fail(entry.name + " is longer than the index says");
        crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
        digest.add(bytes);
        if (auto written = write_all(*file, bytes); !written) return fail(written.error().text);
        return {};
    };

    bool ended = entry.method == METHOD_STORED;
    if (entry.method == METHOD_STORED) {
        // A stored file of 150000 bytes is read as 65536, 65536 and 18928. An empty one skips the
        // loop, leaving an empty target.
        while (consumed < header->compressed_size) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, header->compressed_size - consumed));
            if (auto r = read_exactly(records, data_at + consumed, std::span<char>(in.data(), n), who); !r) return fail(r.error());
            consumed += n;
            if (auto r = take(std::string_view(in.data(), n)); !r) return fail(r.error());
        }
    } else {
        z_stream& z = inflater.stream;
        while (!ended) {
            if (z.avail_in == 0) {
                if (consumed == header->compressed_size) return fail(corrupt + " (it ends early)");
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, header->compressed_size - consumed));
                if (auto r = read_exactly(records, data_at + consumed, std::span<char>(in.data(), n), who); !r) {
                    return fail(r.error());
                }
                consumed += n;
                z.next_in = reinterpret_cast<Bytef*>(in.data());
                z.avail_in = static_cast<uInt>(n);
            }
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR says only that no progress was possible this time, so it is not taken as
            // corrupt data by itself. It is below, when nothing came out although input was left.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return fail(corrupt);
            const std::size_t n = out.size() - z.avail_out;
            if (status == Z_BUF_ERROR && n == 0 && z.avail_in != 0) return fail(corrupt);
            if (auto r = take(std::string_view(out.data(), n)); !r) return fail(r.error());
            ended = status == Z_STREAM_END;
        }
        // The compressed data used, not what was read ahead of it.
        consumed -= z.avail_in;
        // With a known size the stream must end exactly there. With an unknown one, consumed now
        // gives the true size: of 1000 bytes read with a 16-byte descriptor at their end, 16 stay
        // unused and 984 were data.
        if (header->sizes_known && consumed != header->compressed_size) {
            return fail("the compressed data of " + entry.name + " does not end where its size says");
        }
    }
    if (produced != entry.size) return fail(entry.name + " is shorter than the index says");

    const std::uint64_t data_end = header->data_offset + consumed;
    const std::uint64_t length = entry.end - entry.offset;
    // data_end is at most length, since the compressed size was held to the room after the header.
    // The cap keeps this allocation small even when far more follows the data; the next line then
    // refuses anything over 24 bytes, the longest descriptor.
    std::string rest(static_cast<std::size_t>(std::min<std::uint64_t>(length - data_end, 64)), '\0');
    if (length - data_end > 24) return fail(who + " holds more than its data");
    if (!rest.empty()) {
        if (auto r = read_exactly(records, at + data_end, rest, who); !r) return fail(r.error());
    }
    if ((header->flags & FLAG_DESCRIPTOR) != 0) {
        // A header without sizes has no CRC either, so the descriptor is compared with the CRC
        // computed from the data. Otherwise it must repeat the header's CRC, which is compared
        // with the computed one afterwards.
        const std::uint32_t wanted_crc = header->sizes_known ? header->crc : crc;
        if (!descriptor_matches(rest, wanted_crc, consumed, produced)) {
            return fail("the data descriptor of " + entry.name + " does not match its data");
        }
        if (crc != wanted_crc) return fail("the CRC of " + entry.name + " does not match");
    } else {
        // Without the descriptor flag the record must end with its data, so even a well-formed
        // descriptor is refused here.
        if (!rest.empty()) return fail(who + " holds more than its data");
        if (crc != header->crc) return fail("the CRC of " + entry.name + " does not match");
    }
    // The header and descriptor come from the record itself, so their agreement shows only that
    // the record is consistent. This comparison ties the bytes written to the index.
    if (digest.finish() != entry.sha256) return fail("the SHA-256 of " + entry.name + " does not match the index");
    return std::move(*file);
}

}  // namespace kestrove
