#pragma once
// The private signing key of kestrove-publish and the signing of a manifest with it.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "crypto/ed25519.hpp"
#include "formats/manifest.hpp"

namespace kestrove::publish {

// The seed of a key file (kestrove-publish keygen). None, with one line on err, when
// the file cannot be read or is not a key file. The file's text is wiped from memory;
// the caller wipes the seed when done with it. Nothing of the key is ever printed.
std::optional<Ed25519Seed> read_signing_key(const std::filesystem::path& path, std::ostream& err);

// Wipes the private seed when the run ends, however it ends.
struct SeedWiper {
    Ed25519Seed& seed;
    ~SeedWiper() { seed.fill(0); }
};

// The envelope of the manifest text (its exact bytes) signed with seed and naming the
// key as name ("main" or "spare"), checked as a launcher that trusts this key under
// that name would check it for the manifest's channel. None, with one line on err,
// when signing fails or that launcher would refuse it. Whether the build trusts the
// key is check_signing_key's question (key_trust.hpp).
std::optional<Release> sign_manifest(std::string_view manifest_text, const Ed25519Seed& seed, const std::string& name,
                                     std::ostream& err);

}  // namespace kestrove::publish
