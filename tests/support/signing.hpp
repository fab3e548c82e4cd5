#pragma once
// Signed releases for tests: manifests as text, envelopes signed with the
// development keys (keys/dev) or with keys a test makes for itself.

#include <string>
#include <string_view>
#include <vector>

#include "crypto/ed25519.hpp"
#include "formats/manifest.hpp"
#include "store/verify.hpp"

namespace kestrove::test {

// The private seed of a development key, "main" or "spare", read from keys/dev in the
// source tree (the keys that test builds trust). Fails the calling test when the file
// cannot be read (an all-zero seed is returned then).
Ed25519Seed dev_seed(std::string_view name);

// A fresh random seed (and so a key that no build trusts).
Ed25519Seed new_seed();

// A trusted-key list with the public key of seed under the name.
std::vector<TrustedKey> keys_for(const Ed25519Seed& seed, std::string_view name = "main");

// The envelope of manifest_text signed with seed, naming key_name as its key.
Release sign_release(std::string_view manifest_text, const Ed25519Seed& seed, std::string_view key_name = "main");

// A manifest that verify_release accepts for the channel "stable": format 1,
// kestrove-client, windows-x64, sequence 1, version 1.4.0, and one full package
// "kestrove-1.4.0-full.zip" of size 0 and the SHA-256 of nothing.
Manifest typical_manifest();

// The manifest as pretty-printed JSON with all twelve fields (manifest_to_json).
inline std::string manifest_text(const Manifest& manifest) { return manifest_to_json(manifest); }

}  // namespace kestrove::test
