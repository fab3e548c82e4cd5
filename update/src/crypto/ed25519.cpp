#include "crypto/ed25519.hpp"

#include <sodium.h>

#include "crypto/sodium_init.hpp"

// libsodium's detached verification (built without ED25519_COMPAT) is as strict as
// this program wants, and checks everything before it touches the message:
// - S must be below the group order L (RFC 8032, 5.1.7), so S + L never passes;
// - R and the key must not be of small order (an encoding of one of the eight
//   points, with either sign bit, or a non-canonical encoding of one). A small-order
//   key makes every signature with a matching small-order R verify for many
//   messages, whoever made it; an honest signer never produces a small-order R;
// - the key must encode y below the field prime p and decode to a point;
// - the encoding of the computed R is compared with the signature's R, so a
//   non-canonical R never matches.
// The message is hashed as it is, of any length; nothing is copied or parsed.

namespace kestrove {
namespace {

// The message's bytes as libsodium takes them; never a null pointer, even for none.
const unsigned char* bytes_of(std::string_view message) {
    return reinterpret_cast<const unsigned char*>(message.empty() ? "" : message.data());
}

}  // namespace

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    std::span<const std::uint8_t> signature) {
    if (signature.size() != crypto_sign_BYTES) return false;
    if (!init_sodium()) return false;
    return crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(), public_key.data()) == 0;
}

Result<Ed25519PublicKey, std::string> ed25519_public_key(const Ed25519Seed& seed) {
    if (!init_sodium()) return fail(std::string("libsodium could not initialise"));
    Ed25519PublicKey public_key{};
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    const int made = crypto_sign_seed_keypair(public_key.data(), secret, seed.data());
    sodium_memzero(secret, sizeof secret);
    if (made != 0) return fail(std::string("libsodium: no key pair for the seed"));
    return public_key;
}

Result<Ed25519Signature, std::string> ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
    if (!init_sodium()) return fail(std::string("libsodium could not initialise"));
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    if (crypto_sign_seed_keypair(public_key, secret, seed.data()) != 0) {
        sodium_memzero(secret, sizeof secret);
        return fail(std::string("libsodium: no key pair for the seed"));
    }
    Ed25519Signature signature{};
    const int signed_ok = crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(), secret);
    sodium_memzero(secret, sizeof secret);
    if (signed_ok != 0) return fail(std::string("libsodium: the message could not be signed"));
    return signature;
}

Result<Ed25519Seed, std::string> ed25519_new_seed() {
    if (!init_sodium()) return fail(std::string("libsodium could not initialise"));
    Ed25519Seed seed{};
    randombytes_buf(seed.data(), seed.size());
    return seed;
}

}  // namespace kestrove
