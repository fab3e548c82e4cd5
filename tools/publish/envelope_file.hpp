#pragma once
// Reading a release envelope file and verifying it as the launcher does.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "formats/manifest.hpp"
#include "store/verify.hpp"

namespace kestrove::publish {

// The manifest of the envelope file, verified for the channel with the keys. When it
// cannot be had, one line on err says why (the file cannot be read, the envelope
// cannot be read, or the launcher's refusal; a bad signature also names the key it
// was checked with, since most often it is simply one this build does not trust) and
// none is returned.
std::optional<Manifest> read_verified_envelope(const std::filesystem::path& envelope,
                                               const std::vector<TrustedKey>& keys, std::string_view channel,
                                               std::ostream& err);

}  // namespace kestrove::publish
