/*
 * Expands groups of non-zero bytes back into the full run of difference bytes, in pieces of
 * whatever size the caller asks for. Reading alternates between two states: within a group it
 * copies bytes up to the closing zero, and outside one it writes zeros until at_ reaches next_.
 * Both states survive between calls, so a group or a gap may span several reads, and finish must
 * follow the last one.
 */
#include "patch/difference_groups.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrove {

Result<void, PatchError> DifferenceGroups::next_group(std::uint64_t from) {
    auto distance = positions_.next_varint();
    if (!distance) return fail(distance.error());
    if (!*distance) {
        next_.reset();
        return {};
    }
    if (**distance > std::numeric_limits<std::uint64_t>::max() - from) {
        return fail(patch_damaged("a difference group lies past 64 bits"));
    }
    const std::uint64_t start = from + **distance;
    // Distances run from start to start, so they must cover the group's length: after a group at
    // 10 with 4 bytes at_ is 14, and a distance of 3 gives 13 and fails.
    if (start < at_) return fail(patch_damaged("a difference group begins within the one before"));
    next_ = start;
    return {};
}

Result<void, PatchError> DifferenceGroups::end_group() {
    auto byte = bytes_.peek();
    if (!byte) return fail(byte.error());
    if (!*byte) return fail(patch_damaged("the difference bytes stream ends within a group"));
    // Reached from finish, when the target is complete but its last group still has bytes.
    if (**byte != 0) return fail(patch_damaged("the difference stream goes on after the target's end"));
    bytes_.skip();
    in_group_ = false;
    return next_group(group_start_);
}

Result<void, PatchError> DifferenceGroups::read(std::span<char> out) {
    if (!started_) {
        started_ = true;
        if (auto first = next_group(0); !first) return fail(first.error());
    }
    std::size_t done = 0;
    while (done < out.size()) {
        if (in_group_) {
            auto taken = bytes_.take_until_zero(out.subspan(done));
            if (!taken) return fail(taken.error());
            done += *taken;
            at_ += *taken;
            // The group may be over as well, but its closing zero is left for the next read or
            // finish.
            if (done == out.size()) break;
            // A zero or the stream's end came first.
            if (auto ended = end_group(); !ended) return fail(ended.error());
            continue;
        }
        if (next_ && *next_ == at_) {
            auto byte = bytes_.peek();
            if (!byte) return fail(byte.error());
            if (!*byte) return fail(patch_damaged("the difference bytes stream ends within a group"));
            // Each group must give at least one byte, so groups cannot follow one another without
            // filling out.
            if (**byte == 0) return fail(patch_damaged("a difference group is empty"));
            in_group_ = true;
            group_start_ = at_;
            continue;
        }
        // next_ is never below at_ here, so the gap cannot wrap; after the last group zeros go on
        // without limit.
        const std::uint64_t zeros = next_ ? *next_ - at_ : std::numeric_limits<std::uint64_t>::max();
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, out.size() - done));
        std::memset(out.data() + done, 0, count);
        done += count;
        at_ += count;
    }
    return {};
}

Result<void, PatchError> DifferenceGroups::finish() {
    // With no difference byte ever asked for, the first position is still read, so that a surplus
    // group is noticed.
    if (!started_) {
        started_ = true;
        if (auto first = next_group(0); !first) return fail(first.error());
    }
    if (in_group_) {
        if (auto ended = end_group(); !ended) return fail(ended.error());
    }
    if (next_ || positions_.holds_more() || bytes_.holds_more()) {
        return fail(patch_damaged("the difference stream goes on after the target's end"));
    }
    return {};
}

}  // namespace kestrove
