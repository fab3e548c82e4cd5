/*
 * Tests the length first and then each byte, so upper-case A to F is refused like any other
 * character.
 */
#include "formats/digest_text.hpp"

namespace kestrove {

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace kestrove
