#pragma once
// Applying a binary patch (patch_format.hpp) to its base, streaming: the base is read
// through one handle in pieces of at most PATCH_PIECE_SIZE bytes at the offsets the
// instructions give, and the target is handed on in order in pieces of at most that
// size. Memory stays bounded whatever the sizes of the files: three zstd windows of at
// most 8 MiB each (one a stream), or in format 2 two of 8 MiB and two of 4 MiB, their
// input buffers and three pieces.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "patch/patch_error.hpp"
#include "patch/patch_format.hpp"
#include "patch/patch_source.hpp"
#include "system/os.hpp"

namespace kestrove {

inline constexpr std::size_t PATCH_PIECE_SIZE = 64 * 1024;

// Receives the target's bytes in order; a failure (its own text) stops the apply.
using PatchSink = std::function<Result<void, std::string>(std::span<const char>)>;

// Reads the patch's header from its source. Fails as decode_patch_header does, or as
// PatchRead when the source fails.
[[nodiscard]] Result<PatchHeader, PatchError> read_patch_header(PatchSource& patch);

// Applies the patch to base (an open file of exactly the header's base size, read only
// with positioned reads) and gives the target to sink, which receives exactly the
// header's target size in total when the apply succeeds. It never reads outside the
// base and never gives more than the target size, and it always ends: every
// instruction but the first writes at least one byte. Fails with
//   WrongBase   "the base has {n} bytes, the patch is for one of {m}",
//   OutsideBase "the patch reads outside its base",
//   PastTarget  "the patch writes past its target's size",
//   Damaged     "the patch is damaged: {why}" (header, truncated or overlong streams,
//               undecodable frames, windows above 8 MiB (4 MiB for format 2's
//               difference streams), instructions that write nothing, instructions
//               that end before the target's size, difference groups that are empty,
//               overlap or lie past the difference bytes),
//   BaseRead    "the base could not be read: {system text}" (or it ended early),
//   PatchRead   the patch source's text, Output the sink's text.
// On a failure the sink may have received part of the target.
[[nodiscard]] Result<void, PatchError> apply_patch(const NativeFile& base, PatchSource& patch, const PatchSink& sink);

// The same from a base file path to a new target file (created or replaced), written
// in order and flushed to the disk before it succeeds. On a failure the target file is
// removed.
[[nodiscard]] Result<void, PatchError> apply_patch_to_file(const std::filesystem::path& base,
                                                           std::span<const char> patch,
                                                           const std::filesystem::path& target);

}  // namespace kestrove
