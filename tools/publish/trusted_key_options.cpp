/*
 * Puts the caller's Base64 texts, or the build's in their place, into a table of named keys and
 * decodes it.
 */
#include "trusted_key_options.hpp"

namespace kestrove::publish {

std::vector<TrustedKey> keys_or_build_keys(const std::optional<std::string>& main_key,
                                           const std::optional<std::string>& spare_key) {
    // Each name falls back separately: giving main_key alone keeps the build's spare.
    const std::string main_text = main_key.value_or(std::string(build_key_text(TrustedKeyName::Main)));
    const std::string spare_text = spare_key.value_or(std::string(build_key_text(TrustedKeyName::Spare)));
    const TrustedKeyText table[] = {{"main", main_text}, {"spare", spare_text}};
    return decode_trusted_keys(table);
}

}  // namespace kestrove::publish
