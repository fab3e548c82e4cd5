/*
 * Pins down the strictness of the Base64 decoder and of the two readers built around 32-byte keys.
 * A table of texts fixes what is decoded and what is refused, a round trip over many sizes ties
 * encoder and decoder together, and the last two tests cover a key's Base64 text and a key file's
 * text with its line ending.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/base64.hpp"
#include "formats/key_file.hpp"

namespace kestrove {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, DecodesOnlyCanonicalText) {
    struct Case {
        const char* text;
        const char* bytes;  // nullptr: refused
    };
    // Texts and bytes are C strings, so no case can hold a zero byte. "Zh==" fails because "h" is
    // 33, binary 100001, and the low four bits, which belong to no byte, are not zero.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg", nullptr},          // padding left out
        {"Zg=", nullptr},         // padding cut short
        {"Zm8", nullptr},
        {"Zh==", nullptr},        // non-zero bits after the last byte
        {"Zm9=", nullptr},
        {"Zg==Zg==", nullptr},    // padding inside
        {"Z===", nullptr},
        {"====", nullptr},
        {"=Zm9", nullptr},
        {"Zm9v\n", nullptr},      // no white space anywhere
        {"Zm 9v", nullptr},
        {"Zm-_", nullptr},        // the URL alphabet is not this one
        {"Zm9v====", nullptr},
        {"Zm\x80v", nullptr},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_base64(c.text);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(decoded.has_value()) << c.text;
        } else {
            ASSERT_TRUE(decoded.has_value()) << c.text;
            EXPECT_EQ(*decoded, bytes_of(c.bytes)) << c.text;
        }
    }
}

TEST(Base64, EncodeThenDecodeGivesTheBytesBack) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. Sizes 0 to 69
    // cover the three possible padding lengths many times.
    std::mt19937 random(7);
    for (std::size_t size = 0; size < 70; ++size) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string text = encode_base64(bytes);
        // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8, and
        // 0 bytes give 0.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(decode_base64(text), bytes) << text;
    }
}

// The 31-byte text has 44 characters, just like a good key, so the text's length alone can't
// settle the matter; the decoded size must be 32.
TEST(Base64, KeysAreExactly32Bytes) {
    EXPECT_TRUE(decode_base64_key("4TPUURDLLOrvX/NInMxutXeJf5pk7YWlSll6M803fi0=").has_value());
    EXPECT_FALSE(decode_base64_key("4TPUURDLLOrvX/NInMxutXeJf5pk7YWlSll6M803fi1=").has_value());  // trailing bits
    EXPECT_FALSE(decode_base64_key("4TPUURDLLOrvX/NInMxutXeJf5pk7YWlSll6M803fg==").has_value());  // 31 bytes
    EXPECT_FALSE(decode_base64_key("4TPUURDLLOrvX/NInMxutXeJf5pk7YWlSll6M803fi0AAA==").has_value());  // 34 bytes
}

TEST(KeyFile, OneLineOfBase64) {
    std::array<std::uint8_t, 32> key{};
    // Both end bytes are non-zero, so a byte lost or shifted at either end would change the
    // result.
    key[0] = 1;
    key[31] = 0xff;
    const std::string text = key_file_text(key);
    EXPECT_EQ(text.size(), 45u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(parse_key_file_text(text), key);
    // One line ending may be absent, LF or CRLF. A second one, or a leading space, is refused.
    EXPECT_EQ(parse_key_file_text(text.substr(0, 44)), key);
    EXPECT_EQ(parse_key_file_text(text.substr(0, 44) + "\r\n"), key);
    EXPECT_FALSE(parse_key_file_text(text + "\n").has_value());
    EXPECT_FALSE(parse_key_file_text(" " + text).has_value());
    EXPECT_FALSE(parse_key_file_text("").has_value());
}

}  // namespace
}  // namespace kestrove
