/*
 * Decides whether a seed may sign under a given name by deriving its public key and comparing that
 * twice: with the keys this build trusts, then with the signature on the channel's current answer.
 * The second check uses the first one's lookup to tell a change to the build's other key from a
 * foreign key. Nothing is signed or written here.
 */
#include "key_trust.hpp"

#include "base/ascii_case.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "store/verify.hpp"

namespace kestrove::publish {
namespace {

std::optional<Ed25519PublicKey> build_key(const std::string& name) {
    for (const TrustedKey& trusted : trusted_keys()) {
        if (trusted.name == name) return trusted.key;
    }
    return std::nullopt;
}

std::string other_name(const std::string& name) { return name == "main" ? "spare" : "main"; }

// True when the envelope's signature is the key's over its manifest.
bool signed_by(const Release& release, const Ed25519PublicKey& key) {
    // The key name in an envelope is only a label, so the signature itself is tried; one that is
    // not Base64 counts as another key's.
    const auto signature = decode_base64(release.signature);
    return signature && ed25519_verify(key, release.manifest, *signature);
}

}  // namespace

std::string key_fingerprint(const Ed25519PublicKey& key) { return encode_base64(key); }

Result<KeyUse, std::string> check_signing_key(const std::filesystem::path& key_file, const Ed25519Seed& seed,
                                              const std::string& name, bool untrusted_allowed,
                                              const std::optional<Release>& current) {
    bool public_key_given = equals_ignoring_ascii_case(path_to_utf8(key_file.extension()), ".pub");
    // A seed and a public key are both 32 bytes, and keygen writes both in the same text form, so
    // a .pub file under another name would be read as a seed. Comparing with the build's keys
    // catches that for those keys.
    for (const TrustedKey& trusted : trusted_keys()) public_key_given = public_key_given || trusted.key == seed;
    if (public_key_given) {
        return fail(path_to_utf8(key_file) +
                    " is a public key; signing needs the private key (the .key file that keygen made beside it)");
    }
    const auto public_key = ed25519_public_key(seed);
    if (!public_key) return fail("cannot derive the public key: " + public_key.error());
    KeyUse use{key_fingerprint(*public_key), std::nullopt};

    const auto trusted = build_key(name);
    if (!trusted || *trusted != *public_key) {
        const auto other = build_key(other_name(name));
        // Refused even when untrusted keys are allowed, as the key is trusted and only the name is
        // wrong.
        if (other && *other == *public_key) {
            return fail("this key (" + use.fingerprint + ") is the \"" + other_name(name) +
                        "\" key that this build trusts, not its \"" + name + "\" key; give --name " + other_name(name));
        }
        const std::string trusted_text = trusted ? key_fingerprint(*trusted) : "none";
        if (!untrusted_allowed) {
            return fail("this key (" + use.fingerprint + ") is not the \"" + name + "\" key that this build trusts (" +
                        trusted_text + "): launchers would refuse the release as signed with a key this app does not "
                        "trust; sign with that key, or give --untrusted-key for a test tree");
        }
        use.note = "warning: this key (" + use.fingerprint + ") is not the \"" + name +
                   "\" key that this build trusts; signing anyway (--untrusted-key)";
    }

    if (current && !signed_by(*current, *public_key)) {
        const std::string current_name = current->key;
        // With an answer signed as "main", signing as "spare" with the build's spare key is a
        // rotation. An untrusted key, or a new key under the same name, is not, and is refused.
        const bool rotation = current_name != name && trusted && *trusted == *public_key;
        if (!rotation) {
            return fail("the channel's current answer was signed with another key (named \"" + current_name +
                        "\"), not this one (" + use.fingerprint + "); sign with that key, or rotate to the build's "
                        "other trusted key");
        }
        // Replaces no warning: a rotation needs the trusted key, and then the note above was not
        // set.
        use.note = "rotating keys: the channel's current answer is signed with the \"" + current_name +
                   "\" key, this release with the \"" + name + "\" key (" + use.fingerprint + ")";
    }
    return use;
}

}  // namespace kestrove::publish
