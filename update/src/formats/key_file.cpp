/*
 * Writes and reads a 32-byte key as one line of Base64, dropping at most one line ending before it
 * decodes.
 */
#include "formats/key_file.hpp"

#include "base/base64.hpp"

namespace kestrove {

std::string key_file_text(const std::array<std::uint8_t, 32>& key) { return encode_base64(key) + "\n"; }

std::optional<std::array<std::uint8_t, 32>> parse_key_file_text(std::string_view text) {
    // Tested first, since CR LF also ends in a line feed and its CR would be left over.
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    return decode_base64_key(text);
}

}  // namespace kestrove
