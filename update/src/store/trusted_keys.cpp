/*
 * Builds the list of names and public keys that verify_release searches, starting from the Base64
 * texts set at build time. An entry that fails to decode is dropped without an error, so the
 * result can be shorter than the table, even empty.
 */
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

std::string_view build_key_text(TrustedKeyName name) {
    // Build settings: the public halves only (see cmake/TrustedKeys.cmake).
    return name == TrustedKeyName::Main ? KESTROVE_MAIN_KEY : KESTROVE_SPARE_KEY;
}

std::vector<TrustedKey> trusted_keys() {
    const TrustedKeyText TABLE[] = {
        {"main", build_key_text(TrustedKeyName::Main)},
        {"spare", build_key_text(TrustedKeyName::Spare)},
    };
    return decode_trusted_keys(TABLE);
}

}  // namespace kestrove
