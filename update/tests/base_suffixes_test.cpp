// The longest match among a base's sorted suffixes, against a search of every position:
// bases of few distinct bytes (many long equal stretches and ties), the base's last byte
// alone, zero bytes, and bytes looked for that are in the base at none of its positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "patch_maker/base_suffixes.hpp"

namespace kestrove {
namespace {

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::uint64_t shared(const std::string& base, std::size_t at, const std::string& wanted) {
    std::uint64_t n = 0;
    while (at + n < base.size() && n < wanted.size() && base[at + n] == wanted[n]) ++n;
    return n;
}

std::string drawn(std::size_t size, const std::string& alphabet, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out.push_back(alphabet[random() % alphabet.size()]);
    return out;
}

TEST(BaseSuffixes, FindsTheLongestMatchOfAnyBytes) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string base;
    };
    const std::vector<Case> cases = {
        {"two letters", drawn(3000, "ab", 1)},
        {"three bytes with zeros", drawn(3000, "\0\1\xff"s, 2)},
        {"one run", std::string(2000, '\0')},
        {"runs and the last byte alone", std::string(500, 'x') + drawn(500, "xy", 3) + "z"},
        {"many bytes", drawn(5000, drawn(200, "abcdefghijklmnopqrstuvwxyz0123456789", 4), 5)},
        {"one byte", "q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto suffixes = BaseSuffixes::sort(bytes_of(c.base));
        ASSERT_TRUE(suffixes) << suffixes.error();
        // Pieces of the base (changed a little or not), its last bytes followed by more,
        // and bytes it does not hold.
        std::vector<std::string> wanted;
        std::mt19937 random(9);
        for (int i = 0; i < 300; ++i) {
            const std::size_t at = random() % c.base.size();
            std::string piece = c.base.substr(at, 1 + random() % 40);
            if (i % 3 == 0) piece[random() % piece.size()] ^= 1;
            wanted.push_back(piece);
        }
        wanted.push_back(c.base.substr(c.base.size() - 1) + "\0"s);
        wanted.push_back(c.base.substr(c.base.size() - 1) + "\xff"s);
        wanted.push_back(c.base.substr(c.base.size() - 1));
        wanted.push_back("\x7f\x7f"s);
        wanted.push_back("\0"s);
        for (const std::string& w : wanted) {
            std::uint64_t best = 0;
            for (std::size_t at = 0; at < c.base.size(); ++at) best = std::max(best, shared(c.base, at, w));
            const BaseMatch match = suffixes->longest_match(bytes_of(w));
            EXPECT_EQ(match.length, best) << "looking for " << w.size() << " bytes";
            EXPECT_EQ(shared(c.base, static_cast<std::size_t>(match.position), w), match.length);
        }
    }
}

}  // namespace
}  // namespace kestrove
