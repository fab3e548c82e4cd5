#include "patch_maker/base_suffixes.hpp"

#include <algorithm>
#include <new>

#include <divsufsort.h>

namespace kestrove {

namespace {

constexpr std::size_t KEYS = 1 << 16;

// The first two bytes of bytes from at (the last byte followed by 0).
std::size_t key_at(std::span<const unsigned char> bytes, std::size_t at) {
    return std::size_t{bytes[at]} << 8 | (at + 1 < bytes.size() ? bytes[at + 1] : 0);
}

}  // namespace

Result<BaseSuffixes, std::string> BaseSuffixes::sort(std::span<const unsigned char> base) {
    if (base.size() > LARGEST_PATCH_BASE) {
        return fail("a base of " + std::to_string(base.size()) + " bytes is larger than the " +
                    std::to_string(LARGEST_PATCH_BASE) + " bytes patches are made from");
    }
    BaseSuffixes sorted(base);
    if (base.empty()) return sorted;
    try {
        sorted.suffixes_.resize(base.size());
        sorted.starts_.assign(KEYS + 1, 0);
    } catch (const std::bad_alloc&) {
        return fail(std::string("out of memory for the base's suffixes"));
    }
    if (divsufsort(base.data(), sorted.suffixes_.data(), static_cast<saidx_t>(base.size())) != 0) {
        return fail(std::string("the base's suffixes could not be sorted"));
    }
    // Sorted suffixes come in the order of their first two bytes, so where each two
    // begin is the count of those before.
    for (std::size_t at = 0; at < base.size(); ++at) ++sorted.starts_[key_at(base, at) + 1];
    for (std::size_t key = 0; key < KEYS; ++key) sorted.starts_[key + 1] += sorted.starts_[key];
    return sorted;
}

std::uint64_t BaseSuffixes::shared_length(std::size_t suffix, std::span<const unsigned char> wanted) const {
    const std::size_t at = static_cast<std::size_t>(suffixes_[suffix]);
    const std::size_t most = std::min(base_.size() - at, wanted.size());
    const auto end = std::mismatch(base_.begin() + static_cast<std::ptrdiff_t>(at),
                                   base_.begin() + static_cast<std::ptrdiff_t>(at + most), wanted.begin());
    return static_cast<std::uint64_t>(end.first - (base_.begin() + static_cast<std::ptrdiff_t>(at)));
}

BaseMatch BaseSuffixes::longest_match(std::span<const unsigned char> wanted) const {
    if (suffixes_.empty()) return {};
    // Narrows [low, high] to two neighbours around where wanted sorts. They are among
    // the suffixes with wanted's first two bytes and the one on either side of those
    // (the same two a search of all would end on), when there are some.
    std::size_t low = 0;
    std::size_t high = suffixes_.size() - 1;
    if (wanted.size() >= 2) {
        const std::size_t key = key_at(wanted, 0);
        const auto first = static_cast<std::size_t>(starts_[key]);
        const auto end = static_cast<std::size_t>(starts_[key + 1]);
        if (first < end) {
            low = first == 0 ? 0 : first - 1;
            high = std::min(end, high);
        }
    }
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        // Compared up to the first difference only (a whole-length memcmp may look at all
        // of both, as sanitizers' checked one does).
        const std::size_t at = static_cast<std::size_t>(suffixes_[middle]);
        const std::uint64_t shared = shared_length(middle, wanted);
        const bool before = at + shared == base_.size()
                                ? shared < wanted.size()
                                : shared < wanted.size() && base_[at + shared] < wanted[shared];
        (before ? low : high) = middle;
    }
    const std::uint64_t low_length = shared_length(low, wanted);
    const std::uint64_t high_length = shared_length(high, wanted);
    const std::size_t best = low_length >= high_length ? low : high;
    return BaseMatch{static_cast<std::uint64_t>(suffixes_[best]), std::max(low_length, high_length)};
}

}  // namespace kestrove
