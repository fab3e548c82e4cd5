#include "patch_maker/base_suffixes.hpp"

#include <algorithm>
#include <new>

#include <divsufsort.h>

namespace kestrove {

Result<BaseSuffixes, std::string> BaseSuffixes::sort(std::span<const unsigned char> base) {
    if (base.size() > LARGEST_PATCH_BASE) {
        return fail("a base of " + std::to_string(base.size()) + " bytes is larger than the " +
                    std::to_string(LARGEST_PATCH_BASE) + " bytes patches are made from");
    }
    BaseSuffixes sorted(base);
    if (base.empty()) return sorted;
    try {
        sorted.suffixes_.resize(base.size());
    } catch (const std::bad_alloc&) {
        return fail(std::string("out of memory for the base's suffixes"));
    }
    if (divsufsort(base.data(), sorted.suffixes_.data(), static_cast<saidx_t>(base.size())) != 0) {
        return fail(std::string("the base's suffixes could not be sorted"));
    }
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
    // Narrows [low, high] to two neighbours around where wanted sorts.
    std::size_t low = 0;
    std::size_t high = suffixes_.size() - 1;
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
