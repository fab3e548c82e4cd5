#pragma once
// The sorted suffixes of a patch's base (libdivsufsort), and the longest match of any
// bytes among them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kestrove {

// The largest base whose suffixes can be sorted (their indexes are 32-bit).
inline constexpr std::uint64_t LARGEST_PATCH_BASE = 0x7fffffff - 1;

struct BaseMatch {
    std::uint64_t position = 0;  // in the base
    std::uint64_t length = 0;    // bytes equal to the start of what was looked for
};

class BaseSuffixes {
public:
    // Sorts the suffixes of base (which must outlive this object): 4 bytes a byte of
    // the base, and 256 KiB for where each first two bytes begin among them. Fails when the base is larger than LARGEST_PATCH_BASE or the sort fails
    // (out of memory).
    static Result<BaseSuffixes, std::string> sort(std::span<const unsigned char> base);

    // A longest match of a prefix of wanted in the base (the suffix sorted next to
    // wanted that shares the most bytes with it); length 0 for an empty base.
    BaseMatch longest_match(std::span<const unsigned char> wanted) const;

private:
    explicit BaseSuffixes(std::span<const unsigned char> base) : base_(base) {}
    std::uint64_t shared_length(std::size_t suffix, std::span<const unsigned char> wanted) const;

    std::span<const unsigned char> base_;
    std::vector<std::int32_t> suffixes_;
    // For each first two bytes (the last suffix's one byte counting as followed by 0),
    // where the suffixes beginning with them begin; one more entry for the end.
    std::vector<std::int32_t> starts_;
};

}  // namespace kestrove
