#pragma once
// Whether a private key may sign a channel's next answer: its public half must be the
// key this build trusts under the name it signs as, and the same key that signed the
// channel's current answer, unless it is the build's other trusted key (a rotation).

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "crypto/ed25519.hpp"
#include "formats/manifest.hpp"

namespace kestrove::publish {

// What signing with the key will be, once allowed.
struct KeyUse {
    std::string fingerprint;           // the public key's Base64 text, as a .pub file holds it
    std::optional<std::string> note;   // one line to show (a rotation, an untrusted key allowed)
};

// The public key's Base64 text: how the tool names a key, comparable with a .pub file
// and with the build's KESTROVE_MAIN_KEY and KESTROVE_SPARE_KEY settings.
std::string key_fingerprint(const Ed25519PublicKey& key);

// Checks the private key of the file key_file (already read into seed) for signing
// as name ("main" or "spare"). Fails with one line when: the file is a public key (a
// .pub file, or the text of one of the build's public keys); the key is not the one
// this build trusts under name and untrusted_allowed is false; current (the channel's
// present answer, if any) was signed by another key, unless this key is the build's
// trusted key under the other name.
Result<KeyUse, std::string> check_signing_key(const std::filesystem::path& key_file, const Ed25519Seed& seed,
                                              const std::string& name, bool untrusted_allowed,
                                              const std::optional<Release>& current);

}  // namespace kestrove::publish
