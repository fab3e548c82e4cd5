/*
 * Writes ZIP archives byte by byte so that a test can make valid ones and ones whose fields
 * contradict each other. build_zip lays out the local entries, then the central directory, then
 * the end records, and remembers each entry's real values in between. Overrides in an entry
 * replace single fields and leave the rest computed. write_zip puts the result in a file, and the
 * other functions supply checksums, compression and test data.
 */
#include "zip_writer.hpp"

#include <zlib.h>

#include <fstream>

#include "formats/zip_records.hpp"

namespace kestrove::test {
namespace {

using namespace zip;

// What the first pass wrote for an entry, kept for its central record. The offset is where the
// local header begins.
struct Written {
    std::uint64_t offset;
    std::uint32_t crc;
    std::uint64_t compressed_size;
    std::uint64_t size;
};

// A 32-bit field holding MAX32 says that the real value is in the ZIP64 data, so a value equal to
// MAX32 has to go there too.
std::uint32_t narrow(std::uint64_t v, bool wide) { return wide || v >= MAX32 ? MAX32 : static_cast<std::uint32_t>(v); }

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string deflate_raw(std::string_view data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without the zlib header and checksum, which
    // is the form a ZIP entry holds.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so the single Z_FINISH call below has room for all its
    // output.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string build_zip(const ZipTestArchive& archive) {
    std::string body;
    std::vector<Written> written;
    // Offsets count from archive.start and leave out prefix, which is joined on only at the end:
    // with start 100 the first entry is recorded at 100, however long the prefix is.
    const auto position = [&] { return archive.start + body.size(); };
    for (const ZipTestEntry& e : archive.entries) {
        // Ready-made compressed bytes are stored as they are, while the CRC and size below still
        // come from e.data unless they are overridden.
        const std::string data = e.compressed ? *e.compressed : e.deflate ? deflate_raw(e.data) : e.data;
        const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
        const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
        const std::uint64_t size = e.size.value_or(e.data.size());
        const bool descriptor = e.descriptor != ZipTestEntry::Descriptor::None;
        // Flag bit 3 (value 8) says that the CRC and sizes follow the data, so the local header
        // carries zeros, or MAX32 when it is wide.
        const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (descriptor ? 8 : 0));
        const std::string& local_name = e.local_name ? *e.local_name : e.name;
        const std::uint64_t local_size = e.local_size.value_or(size);
        const bool local_wide = e.zip64 || local_size >= MAX32 || data.size() >= MAX32;
        written.push_back({position(), crc, data.size(), size});

        std::string extra;
        if (local_wide) {
            // ZIP64 extra field: id 1, then the length 16 for two 8-byte values, the uncompressed
            // size first.
            put16(extra, 1);
            put16(extra, 16);
            put64(extra, descriptor ? 0 : local_size);
            put64(extra, descriptor ? 0 : data.size());
        }
        put32(body, LOCAL_SIGNATURE);
        put16(body, local_wide ? 45 : 20);
        put16(body, flags);
        put16(body, method);
        put32(body, 0);  // time and date
        put32(body, descriptor ? 0 : crc);
        put32(body, local_wide ? MAX32 : descriptor ? 0 : data.size());
        put32(body, local_wide ? MAX32 : descriptor ? 0 : local_size);
        put16(body, local_name.size());
        put16(body, extra.size());
        body += local_name;
        body += extra;
        body += data;
        if (descriptor) {
            if (e.descriptor == ZipTestEntry::Descriptor::Signed) put32(body, DESCRIPTOR_SIGNATURE);
            put32(body, e.descriptor_crc.value_or(crc));
            // The descriptor's sizes take 8 bytes exactly when the local header has the ZIP64
            // extra field.
            if (local_wide) {
                put64(body, data.size());
                put64(body, size);
            } else {
                put32(body, data.size());
                put32(body, size);
            }
        }
    }

    const std::uint64_t directory_offset = position();
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const ZipTestEntry& e = archive.entries[i];
        const Written& w = written[i];
        const std::uint64_t offset = e.offset.value_or(w.offset);
        const bool wide = e.zip64;
        std::string extra;
        std::string values;
        // Only values whose 32-bit field holds MAX32 may appear, in this fixed order, so these
        // conditions must match narrow's. If only the offset is too large, the extra field holds 8
        // bytes.
        if (wide || w.size >= MAX32) put64(values, w.size);
        if (wide || w.compressed_size >= MAX32) put64(values, w.compressed_size);
        if (wide || offset >= MAX32) put64(values, offset);
        if (!values.empty()) {
            put16(extra, 1);
            put16(extra, values.size());
            extra += values;
        }
        const bool descriptor = e.descriptor != ZipTestEntry::Descriptor::None;
        put32(body, CENTRAL_SIGNATURE);
        put16(body, 45);
        put16(body, 45);
        put16(body, static_cast<std::uint16_t>(e.flags | (descriptor ? 8 : 0)));
        put16(body, e.method.value_or(e.deflate ? 8 : 0));
        put32(body, 0);
        put32(body, w.crc);
        put32(body, narrow(w.compressed_size, wide));
        put32(body, narrow(w.size, wide));
        // The central record uses e.name even when local_name gave the local header another one.
        put16(body, e.name.size());
        put16(body, extra.size());
        put16(body, 0);  // comment
        put16(body, 0);  // disk
        put16(body, 0);  // internal attributes
        put32(body, 0);  // external attributes
        put32(body, narrow(offset, wide));
        body += e.name;
        body += extra;
    }
    // Taken before the end records are added, which don't belong to the directory.
    const std::uint64_t directory_size = position() - directory_offset;
    // declared_entries changes only the count that is stated, not the records written.
    const std::uint64_t count = archive.declared_entries.value_or(archive.entries.size());
    // 0xFFFF is itself the marker for "see the ZIP64 record", so 65535 entries already need one.
    const bool wide_end = archive.zip64_end || count >= 0xFFFF || directory_offset >= MAX32 || directory_size >= MAX32;
    if (wide_end) {
        const std::uint64_t end64 = position();
        put32(body, END64_SIGNATURE);
        // The bytes of this record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(body, 44);
        put16(body, 45);
        put16(body, 45);
        put32(body, 0);
        put32(body, 0);
        put64(body, count);
        put64(body, count);
        put64(body, directory_size);
        put64(body, directory_offset);
        put32(body, LOCATOR_SIGNATURE);
        put32(body, 0);
        // The locator holds where the ZIP64 end record starts, so end64 is taken before that
        // record is written.
        put64(body, end64);
        put32(body, 1);
    }
    put32(body, END_SIGNATURE);
    put16(body, 0);
    put16(body, 0);
    put16(body, wide_end ? 0xFFFF : count);
    put16(body, wide_end ? 0xFFFF : count);
    put32(body, narrow(directory_size, wide_end));
    put32(body, narrow(directory_offset, wide_end));
    put16(body, archive.comment.size());
    body += archive.comment;
    return archive.prefix + body + archive.trailing;
}

void write_zip(const std::filesystem::path& path, std::vector<ZipTestEntry> entries) {
    ZipTestArchive archive;
    archive.entries = std::move(entries);
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << build_zip(archive);
}

std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        // Unsigned arithmetic wraps, so a seed gives the same bytes on each run: seed 1 becomes
        // 1103527590, whose bits 16 to 23 make the first byte 0xC6.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

}  // namespace kestrove::test
