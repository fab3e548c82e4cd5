/*
 * Converts between bytes and Base64 text in groups of three bytes and four characters, each group
 * passing through a 24-bit value v. The decoder refuses whatever the encoder would not have
 * written, so two different texts never decode to the same bytes. The key decoder adds only a
 * length check.
 */
#include "base/base64.hpp"

#include <algorithm>

namespace kestrove {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 character; -1 for any other byte.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += ALPHABET[(v >> 18) & 63];
        text += ALPHABET[(v >> 12) & 63];
        text += ALPHABET[(v >> 6) & 63];
        text += ALPHABET[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte fills two characters, the second with four zero bits at its end: 0x4D becomes
    // "TQ==".
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        text += ALPHABET[(v >> 18) & 63];
        text += ALPHABET[(v >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text += ALPHABET[(v >> 18) & 63];
        text += ALPHABET[(v >> 12) & 63];
        text += ALPHABET[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the index size - 2 is valid. Empty
    // text skips the loop and gives an empty vector, not a failure.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int s = 0;
            if (k < data_chars) {
                s = sextet(text[i + k]);
                if (s < 0) return std::nullopt;  // also "=" anywhere but the padding
            }
            // Padding places shift in zeros, so the data bits keep the same position in v as in a
            // full group.
            v = (v << 6) | static_cast<std::uint32_t>(s);
        }
        bytes.push_back(static_cast<std::uint8_t>(v >> 16));
        if (data_chars >= 3) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        if (data_chars == 4) bytes.push_back(static_cast<std::uint8_t>(v));
        // The bits below the last whole byte must be zero.
        if (data_chars == 2 && (v & 0xFFFF) != 0) return std::nullopt;
        // Three characters carry 18 bits for two bytes; the two spare bits land in v's low byte.
        // Likewise "TR==" gives v = 0x4D1000 and fails the test for two characters.
        if (data_chars == 3 && (v & 0xFF) != 0) return std::nullopt;
    }
    return bytes;
}

std::optional<std::array<std::uint8_t, 32>> decode_base64_key(std::string_view text) {
    const auto bytes = decode_base64(text);
    // The size must be tested before the copy, which would otherwise overrun the array or leave
    // part of the key zero.
    if (!bytes || bytes->size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace kestrove
