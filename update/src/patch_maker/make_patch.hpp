#pragma once
// Making a binary patch (patch/patch_format.hpp) from a base to a target: long
// approximate matches found through the base's sorted suffixes, each copied from the
// base with its few differing bytes added, the rest inserted as new bytes, the streams
// compressed with zstd.

#include <cstddef>
#include <span>
#include <string>

#include "base/result.hpp"

namespace kestrove {

// The target is scanned in pieces of this many bytes, side by side; a match found in
// one piece ends at its end. The pieces are fixed, so the patch does not depend on how
// many threads there are.
inline constexpr std::size_t PATCH_SCAN_PIECE = std::size_t{4} << 20;

// What make_patch may use at most beside the caller's two files and the 4 bytes a byte
// of the base that its suffixes take: zstd's three encoders, the instructions and the
// compressed streams of a target of up to a few hundred MB.
inline constexpr std::size_t PATCH_MAKING_MEMORY = std::size_t{256} << 20;

// Which format make_patch writes.
enum class PatchFormatChoice {
    Smaller,  // the difference bytes coded both ways, the smaller patch kept (format 1 on a tie)
    Plain,    // format 1
    Groups,   // format 2
};

// The patch that turns base into target, made on several threads (the scan's pieces,
// then the streams side by side, at most three zstd encoders at once). The same inputs
// always give the same bytes on any machine; nothing is shared between calls, so
// patches can be made on several threads at once. Memory: the suffixes (4 bytes a byte
// of the base, let go before compressing) and PATCH_MAKING_MEMORY beside the caller's
// two files. Fails when the base is larger than LARGEST_PATCH_BASE, or out of memory,
// or with zstd's text.
[[nodiscard]] Result<std::string, std::string> make_patch(std::span<const char> base, std::span<const char> target,
                                                          PatchFormatChoice format = PatchFormatChoice::Smaller);

}  // namespace kestrove
