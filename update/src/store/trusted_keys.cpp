#include "base/base64.hpp"
#include "store/verify.hpp"

namespace kestrove {

std::vector<TrustedKey> decode_trusted_keys(std::span<const TrustedKeyText> table) {
    std::vector<TrustedKey> keys;
    for (const TrustedKeyText& entry : table) {
        if (auto key = decode_base64_key(entry.base64)) keys.push_back(TrustedKey{std::string(entry.name), *key});
    }
    return keys;
}

std::vector<TrustedKey> trusted_keys() {
    // Build settings: the public halves only (see cmake/TrustedKeys.cmake).
    static constexpr TrustedKeyText TABLE[] = {
        {"main", KESTROVE_MAIN_KEY},
        {"spare", KESTROVE_SPARE_KEY},
    };
    return decode_trusted_keys(TABLE);
}

}  // namespace kestrove
