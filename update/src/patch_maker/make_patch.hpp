#pragma once
// Making a binary patch (patch/patch_format.hpp) from a base to a target: long
// approximate matches found through the base's sorted suffixes, each copied from the
// base with its few differing bytes added, the rest inserted as new bytes, the three
// streams compressed with zstd.

#include <span>
#include <string>

#include "base/result.hpp"

namespace kestrove {

// The patch that turns base into target. The same inputs always give the same bytes;
// nothing is shared between calls, so patches can be made on several threads at once.
// Memory: the suffixes (4 bytes a byte of the base) and the compressed streams beside
// the caller's two files, plus zstd's encoders. Fails when the base is larger than
// LARGEST_PATCH_BASE, or out of memory, or with zstd's text.
[[nodiscard]] Result<std::string, std::string> make_patch(std::span<const char> base, std::span<const char> target);

}  // namespace kestrove
