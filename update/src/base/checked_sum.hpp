#pragma once
// Sums of sizes and offsets that come from outside (an index, an archive's records):
// checked, so that a value near 2^64 never wraps round to a small one.

#include <cstdint>
#include <optional>

namespace kestrove {

// a + b; none when the sum does not fit in 64 bits.
constexpr std::optional<std::uint64_t> checked_sum(std::uint64_t a, std::uint64_t b) {
    if (a > UINT64_MAX - b) return std::nullopt;
    return a + b;
}

}  // namespace kestrove
