#pragma once
// Release versions: three 64-bit numbers and optional pre-release identifiers,
// ordered by SemVer 2.0.0 precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release

    // The canonical text: numbers without leading zeros, then "-" and the
    // identifiers joined by "." when there are any (1.4.0, 2.0.0-beta.3).
    std::string to_string() const;

    // Equal when all three numbers and every identifier are equal (exact bytes).
    friend bool operator==(const Version&, const Version&) = default;
    // SemVer 2.0.0 precedence; numeric identifiers compare as 64-bit numbers.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Parses "MAJOR.MINOR.PATCH[-ID(.ID)*]" made only of ASCII letters, digits, "." and "-";
// each number fits in 64 bits (leading zeros allowed). Gives none for anything else.
std::optional<Version> parse_version(std::string_view text);

}  // namespace kestrove
