#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4), strict.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove {

// The Base64 text of the bytes, padded with "=" to a multiple of four characters.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Decodes canonical Base64 only: the standard alphabet, no white space, a length that
// is a multiple of four, exactly the padding that the length needs, and zero bits in
// the unused low bits of the last character. None for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Decodes canonical Base64 (see decode_base64) of exactly 32 bytes: an Ed25519 key.
std::optional<std::array<std::uint8_t, 32>> decode_base64_key(std::string_view text);

}  // namespace kestrove
