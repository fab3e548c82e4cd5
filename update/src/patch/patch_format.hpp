#pragma once
// The binary patch format (docs/update-protocol.md, "Binary patches"): a fixed header,
// then zstd frames: the instructions, the difference bytes and the new bytes. Format 1
// holds the difference bytes as they are; format 2 as groups of non-zero bytes and
// where each group begins, two frames, so that runs of zeros cost next to nothing.
// Every number of the header is little-endian of a fixed width; the instructions and
// the groups' positions are varints.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "patch/patch_error.hpp"

namespace kestrove {

// The first eight bytes of every patch.
inline constexpr std::string_view PATCH_MAGIC{"KSPATCH\0", 8};
// The difference bytes as they are.
inline constexpr std::uint32_t PATCH_FORMAT = 1;
// The difference bytes as groups of non-zero bytes and their positions.
inline constexpr std::uint32_t PATCH_FORMAT_GROUPS = 2;
// Format 1: magic, format (u32), base size, target size and the three streams' lengths
// (u64 each).
inline constexpr std::size_t PATCH_HEADER_SIZE = 8 + 4 + 5 * 8;
// Format 2: the same with the four streams' lengths.
inline constexpr std::size_t PATCH_GROUPS_HEADER_SIZE = 8 + 4 + 6 * 8;
// The largest window a stream's zstd frame may need (2^23 bytes, 8 MiB): what one
// stream holds in memory while it is decoded, whatever the size of the files.
inline constexpr int PATCH_WINDOW_LOG_MAX = 23;
// The largest window of format 2's two streams of the difference bytes (2^22 bytes,
// 4 MiB each), so that its four windows take what format 1's three do.
inline constexpr int PATCH_GROUPS_WINDOW_LOG_MAX = 22;

struct PatchHeader {
    std::uint64_t base_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t control_length = 0;    // bytes of the instructions' zstd frame
    std::uint64_t diff_length = 0;       // bytes of the difference bytes' zstd frame
    std::uint64_t extra_length = 0;      // bytes of the new bytes' zstd frame
    std::uint32_t format = PATCH_FORMAT;  // 1 or 2
    std::uint64_t positions_length = 0;  // format 2: bytes of the groups' positions' zstd frame
};

// The size of the header of a patch of that format (1 or 2).
inline std::size_t patch_header_size(std::uint32_t format) {
    return format == PATCH_FORMAT_GROUPS ? PATCH_GROUPS_HEADER_SIZE : PATCH_HEADER_SIZE;
}

// The header's bytes in its format (1 or 2; format 1 has no positions' length).
std::string encode_patch_header(const PatchHeader& header);

// Reads the header at the start of a patch of patch_size bytes (head holds at least its
// first PATCH_GROUPS_HEADER_SIZE bytes, or all of a shorter patch). Fails as damaged
// when the patch is shorter than its format's header, the magic differs, the format is
// neither 1 nor 2, or the streams' lengths do not add up to the rest of the patch.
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
