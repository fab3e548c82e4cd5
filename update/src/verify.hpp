#pragma once
// Trust: the trusted keys, the verification of an envelope, and acceptability.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.hpp"
#include "result.hpp"
#include "state.hpp"
#include "update_error.hpp"
#include "version.hpp"

namespace kestrove {

struct TrustedKey {
    std::string name;                    // "main" or "spare"
    std::array<std::uint8_t, 32> key{};  // Ed25519 public key
};

// The build's trusted keys ("main", then "spare"); an entry whose Base64 text does not
// decode to exactly 32 bytes is left out.
std::vector<TrustedKey> trusted_keys();

// Checks, in order: key name, Base64 signature, Ed25519 signature over the manifest
// text's bytes, the manifest's reading, product/platform/channel, version and package.
Result<Manifest, UpdateError> verify_release(const Release& release, const std::vector<TrustedKey>& keys,
                                             std::string_view channel);

// The first file entry whose kind is exactly "full".
std::optional<PackageFile> full_package(const Manifest& manifest);

// 1 to 128 bytes of ASCII letters, digits, ".", "_", "-", starting with a letter or
// digit, and no ".." anywhere.
bool is_safe_file_name(std::string_view name);

// May this verified release replace the version in use?
bool is_acceptable(const Manifest& manifest, const Version& in_use, const State& state);

}  // namespace kestrove
