#pragma once
// The text form of a key file (keys/dev/*.pub and *.key, kestrove-publish keygen):
// 32 bytes as 44 characters of Base64 followed by one line feed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

// The most a key file's text can hold: 44 characters and CR LF.
inline constexpr std::size_t MAX_KEY_FILE_SIZE = 46;

// The key line of 32 bytes: their Base64 text and a line feed.
std::string key_file_text(const std::array<std::uint8_t, 32>& key);

// The 32 bytes of a key file's text: canonical Base64 of exactly 32 bytes, followed
// by one line feed (or CR LF, or nothing). None for anything else.
std::optional<std::array<std::uint8_t, 32>> parse_key_file_text(std::string_view text);

}  // namespace kestrove
