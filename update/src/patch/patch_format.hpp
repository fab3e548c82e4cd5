#pragma once
// The binary patch format (docs/update-protocol.md, "Binary patches"): a fixed header,
// then three zstd frames: the instructions, the difference bytes and the new bytes.
// Every number of the header is little-endian of a fixed width; the instructions are
// varints.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "patch/patch_error.hpp"

namespace kestrove {

// The first eight bytes of every patch.
inline constexpr std::string_view PATCH_MAGIC{"KSPATCH\0", 8};
inline constexpr std::uint32_t PATCH_FORMAT = 1;
// magic, format (u32), base size, target size and the three streams' lengths (u64 each).
inline constexpr std::size_t PATCH_HEADER_SIZE = 8 + 4 + 5 * 8;
// The largest window a stream's zstd frame may need (2^23 bytes, 8 MiB): what one
// stream holds in memory while it is decoded, whatever the size of the files.
inline constexpr int PATCH_WINDOW_LOG_MAX = 23;

struct PatchHeader {
    std::uint64_t base_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t control_length = 0;  // bytes of the instructions' zstd frame
    std::uint64_t diff_length = 0;     // bytes of the difference bytes' zstd frame
    std::uint64_t extra_length = 0;    // bytes of the new bytes' zstd frame
};

// The header's PATCH_HEADER_SIZE bytes.
std::string encode_patch_header(const PatchHeader& header);

// Reads the header at the start of a patch of patch_size bytes (head holds at least its
// first PATCH_HEADER_SIZE bytes, or all of a shorter patch). Fails as damaged when the
// patch is shorter than a header, the magic or the format differs, or the three
// streams' lengths do not add up to the rest of the patch.
[[nodiscard]] Result<PatchHeader, PatchError> decode_patch_header(std::span<const char> head, std::uint64_t patch_size);

// Appends value as an unsigned LEB128 varint (7 bits a byte, low bits first, the high
// bit set on every byte but the last; at most 10 bytes).
void append_varint(std::string& out, std::uint64_t value);
// Appends value zigzag-encoded (0, -1, 1, -2, ... as 0, 1, 2, 3, ...) as a varint.
void append_signed_varint(std::string& out, std::int64_t value);
// The signed value of a zigzag-encoded varint.
inline std::int64_t zigzag_decode(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

}  // namespace kestrove
