/*
 * Turns version text into three numbers and a list of pre-release identifiers, writes them back as
 * text, and orders two versions. Parsing checks the characters first, then cuts at the first dash
 * and splits each side at its dots. The ordering compares the numbers, then the identifiers pair
 * by pair, and parses identifiers again as numbers where it can.
 */
#include "base/version.hpp"

#include <algorithm>

namespace kestrove {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Digits only, fitting in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view digits) {
    // Refuses the empty parts that split gives for text such as "1..2".
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiplication, which would wrap: after 1844674407370955161 a digit 5
        // gives exactly UINT64_MAX and passes, a digit 6 is refused.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Gives one part more than there are separators, so empty text gives one empty part. The parts are
// views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const auto na = parse_number(a);
    const auto nb = parse_number(b);
    if (na && nb) {
        // Equal numbers written differently (01 and 1) still differ: the order must
        // agree with equality, which compares the identifiers' bytes.
        if (*na != *nb) return *na <=> *nb;
    } else if (na) {
        // A numeric identifier ranks below one that is not: 1.0.0-1 comes before 1.0.0-alpha.
        return std::strong_ordering::less;
    } else if (nb) {
        return std::strong_ordering::greater;
    }
    const int c = a.compare(b);  // byte order
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::string Version::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        text += i == 0 ? '-' : '.';
        text += pre[i];
    }
    return text;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release is greater than any pre-release of the same numbers.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    const std::size_t n = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The first difference decides: beta.2 comes before beta.11, since 2 and 11 compare as
        // numbers, not as bytes.
        if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
    }
    // With all shared identifiers equal, the shorter list is lower: beta comes before beta.1.
    return a.pre.size() <=> b.pre.size();
}

std::optional<Version> parse_version(std::string_view text) {
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return is_digit(c) || is_letter(c) || c == '.' || c == '-'; })) {
        return std::nullopt;
    }
    // Only the first dash separates, so 1.0.0-a-b has the single identifier "a-b". Without a dash,
    // find gives npos and core is the whole text.
    const std::size_t dash = text.find('-');
    const std::string_view core = text.substr(0, dash);
    const auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::nullopt;
    Version v;
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto n = parse_number(numbers[i]);
        if (!n) return std::nullopt;
        *fields[i] = *n;
    }
    if (dash != std::string_view::npos) {
        for (std::string_view id : split(text.substr(dash + 1), '.')) {
            // A dash with nothing after it ends here too, because split gives one empty part.
            if (id.empty()) return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

}  // namespace kestrove
