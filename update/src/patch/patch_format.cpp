/*
 * Writes and reads the patch's fixed header, and writes the varints that its streams are made of.
 * The encoder and the decoder must agree on the field order, which is also the order of the
 * streams in the patch. Decoding accepts a header only if its stream lengths fill the rest of the
 * patch exactly, so the applier can add them up as offsets without overflow.
 */
#include "patch/patch_format.hpp"

#include <algorithm>

namespace kestrove {

namespace {

void append_le(std::string& out, std::uint64_t value, int bytes) {
    // Low byte first, whatever the machine's byte order: 300 in four bytes is 2C 01 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t read_le(std::span<const char> bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        // Without the step through unsigned char, a byte such as 0x80 could be sign-extended and
        // set all the higher bits.
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)])) << (8 * i);
    }
    return value;
}

}  // namespace

std::string encode_patch_header(const PatchHeader& header) {
    std::string out(PATCH_MAGIC);
    append_le(out, header.format, 4);
    append_le(out, header.base_size, 8);
    append_le(out, header.target_size, 8);
    append_le(out, header.control_length, 8);
    if (header.format == PATCH_FORMAT_GROUPS) append_le(out, header.positions_length, 8);
    append_le(out, header.diff_length, 8);
    append_le(out, header.extra_length, 8);
    return out;
}

Result<PatchHeader, PatchError> decode_patch_header(std::span<const char> head, std::uint64_t patch_size) {
    const std::size_t known = static_cast<std::size_t>(std::min<std::uint64_t>(patch_size, head.size()));
    // The first 12 bytes, magic and format, are needed before the header's full size is known; the
    // second length check follows once it is.
    if (known < PATCH_MAGIC.size() + 4) return fail(patch_damaged("it is shorter than its header"));
    if (std::string_view(head.data(), PATCH_MAGIC.size()) != PATCH_MAGIC) {
        return fail(patch_damaged("it does not begin as a patch"));
    }
    const std::uint64_t format = read_le(head, 8, 4);
    if (format != PATCH_FORMAT && format != PATCH_FORMAT_GROUPS) {
        return fail(patch_damaged("its format is " + std::to_string(format) + ", not " + std::to_string(PATCH_FORMAT) +
                                  " or " + std::to_string(PATCH_FORMAT_GROUPS)));
    }
    PatchHeader header;
    header.format = static_cast<std::uint32_t>(format);
    const std::size_t size = patch_header_size(header.format);
    if (known < size) return fail(patch_damaged("it is shorter than its header"));
    header.base_size = read_le(head, 12, 8);
    header.target_size = read_le(head, 20, 8);
    header.control_length = read_le(head, 28, 8);
    // From here the layouts differ: format 1 has diff at 36 and extra at 44, format 2 has
    // positions at 36, diff at 44 and extra at 52.
    std::size_t at = 36;
    if (header.format == PATCH_FORMAT_GROUPS) {
        header.positions_length = read_le(head, at, 8);
        at += 8;
    }
    header.diff_length = read_le(head, at, 8);
    header.extra_length = read_le(head, at + 8, 8);
    // Added without overflow: each length is at most what is left.
    std::uint64_t left = patch_size - size;
    // In format 1 positions_length is still 0 and takes nothing. A format 1 patch of 152 bytes
    // leaves 100, which lengths of 60, 30 and 10 use up exactly.
    for (const std::uint64_t length :
         {header.control_length, header.positions_length, header.diff_length, header.extra_length}) {
        if (length > left) return fail(patch_damaged("its streams are longer than the patch"));
        left -= length;
    }
    if (left != 0) return fail(patch_damaged("it holds bytes after its streams"));
    return header;
}

void append_varint(std::string& out, std::uint64_t value) {
    // 300 becomes 0xAC 0x02; zero skips the loop and still writes one byte.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void append_signed_varint(std::string& out, std::int64_t value) {
    // The shift is done unsigned to avoid signed overflow; value >> 63 is all ones for a negative
    // number and flips the bits. So -3 becomes -6 with its bits flipped, 5, and 3 becomes 6.
    const std::uint64_t zigzag = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
    append_varint(out, zigzag);
}

}  // namespace kestrove
