#pragma once
// Format 2's difference bytes: groups of non-zero bytes with zero bytes between them,
// read from two streams. The positions stream holds, for each group, a varint: how far
// its first byte is from the first byte of the group before (from the start, for the
// first group). The bytes stream holds each group's bytes, all non-zero, and a zero
// byte after each. Every group holds at least one byte and begins at or after the end
// of the one before, so the bytes given are bounded by what is asked for.

#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "patch/patch_error.hpp"
#include "patch/patch_stream.hpp"
#include "patch/stream_bytes.hpp"

namespace kestrove {

class DifferenceGroups {
public:
    // Reads the two streams, which must outlive this object.
    DifferenceGroups(PatchStream& positions, PatchStream& bytes) : positions_(positions), bytes_(bytes) {}

    // Fills out whole with the next difference bytes. Fails as the streams do, or as
    // damaged when a group is empty, begins before the end of the one before, lies past
    // 64 bits, or the bytes stream ends within a group.
    [[nodiscard]] Result<void, PatchError> read(std::span<char> out);

    // Succeeds when the difference bytes end exactly here: the last group has ended and
    // no other begins. Fails as damaged ("the difference stream goes on after the
    // target's end") otherwise, or as read does.
    [[nodiscard]] Result<void, PatchError> finish();

private:
    // Reads where the next group begins, counted from from.
    [[nodiscard]] Result<void, PatchError> next_group(std::uint64_t from);
    // Ends the current group at its zero byte.
    [[nodiscard]] Result<void, PatchError> end_group();

    StreamBytes positions_;
    StreamBytes bytes_;
    bool started_ = false;             // the first position has been read
    bool in_group_ = false;            // the next bytes are the current group's
    std::uint64_t at_ = 0;             // how many difference bytes have been given
    std::uint64_t group_start_ = 0;    // where the current (or last) group began
    std::optional<std::uint64_t> next_;  // where the next group begins; none after the last
};

}  // namespace kestrove
