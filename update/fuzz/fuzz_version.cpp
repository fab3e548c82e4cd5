// libFuzzer target: the version parser and the order of versions.
#include <cstdlib>
#include <string_view>

#include "base/version.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Two versions, split at the first space.
    const std::size_t space = text.find(' ');
    const auto a = parse_version(text.substr(0, space));
    if (!a) return 0;

    // The canonical text parses to an equal version and is its own canonical text.
    const std::string canonical = a->to_string();
    const auto again = parse_version(canonical);
    if (!again || *again != *a || again->to_string() != canonical) std::abort();

    if (space == std::string_view::npos) return 0;
    const auto b = parse_version(text.substr(space + 1));
    if (!b) return 0;
    // The order is antisymmetric and agrees with equality both ways.
    const auto ab = *a <=> *b;
    const auto ba = *b <=> *a;
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0) || (*a == *b) != (ab == 0)) std::abort();
    return 0;
}
