#pragma once
// The keys that the checking commands trust: the build's, or ones given in their place.

#include <optional>
#include <string>
#include <vector>

#include "store/verify.hpp"

namespace kestrove::publish {

// "main" and "spare": each the Base64 text given, or the build's key of that name.
// A text that does not decode to 32 bytes leaves its name untrusted (the command
// line reader refuses such a text before this is called).
std::vector<TrustedKey> keys_or_build_keys(const std::optional<std::string>& main_key,
                                           const std::optional<std::string>& spare_key);

}  // namespace kestrove::publish
