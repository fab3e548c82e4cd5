#pragma once
// Ed25519 (RFC 8032) through libsodium: strict verification of a message of any
// length, and the signing side that the publishing tool and the tests use.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kestrove {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;  // the private key: a 32-byte seed
using Ed25519Signature = std::array<std::uint8_t, 64>;

// True when signature is a valid Ed25519 signature of message under public_key.
// Strict: a signature of any length but 64 bytes, a scalar S not below the group
// order, a non-canonical encoding of R or of the key, and a key or R of small order
// are refused. Never ends the process, whatever the bytes.
bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    std::span<const std::uint8_t> signature);

// The public key of a seed. Fails with the library's error text.
Result<Ed25519PublicKey, std::string> ed25519_public_key(const Ed25519Seed& seed);

// The signature of message with the seed's key. Fails with the library's error text.
Result<Ed25519Signature, std::string> ed25519_sign(const Ed25519Seed& seed, std::string_view message);

// A new seed from the operating system's random source.
Result<Ed25519Seed, std::string> ed25519_new_seed();

}  // namespace kestrove
