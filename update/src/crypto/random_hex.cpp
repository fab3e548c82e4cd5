/*
 * Draws random bytes through libsodium, once it is initialised, and writes them as hexadecimal
 * text.
 */
#include "crypto/random_hex.hpp"

#include <sodium.h>

#include <vector>

#include "crypto/sodium_init.hpp"

namespace kestrove {

Result<std::string, std::string> random_hex(std::size_t count) {
    if (!init_sodium()) return fail(std::string("libsodium could not initialise"));
    std::vector<unsigned char> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (const unsigned char byte : bytes) {
        // The high four bits come first, so the byte 0x3A becomes "3a".
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

}  // namespace kestrove
