/*
 * Maps letters by fixed ASCII ranges, independent of locale, so the bytes of multi-byte UTF-8
 * characters stay unchanged.
 */
#include "base/ascii_case.hpp"

namespace kestrove {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The loop indexes b up to a's length, so unequal lengths must leave here.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // A char argument picks the one-byte overload above, so this does not recurse.
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace kestrove
