/*
 * Makes the signed releases that tests feed to the code under test. A manifest becomes text,
 * sign_release signs that text with a seed from dev_seed or new_seed, and keys_for derives the
 * matching public key for the verifying side. Failures are recorded with EXPECT and a zeroed value
 * is returned, so the calling test runs on but is marked failed.
 */
#include "signing.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.hpp"
#include "formats/key_file.hpp"
#include "temp_root.hpp"

namespace kestrove::test {
namespace {

// keys/dev of the source tree.
std::filesystem::path dev_keys_dir() { return std::filesystem::path(KESTROVE_SOURCE_TREE) / "keys" / "dev"; }

}  // namespace

Ed25519Seed dev_seed(std::string_view name) {
    const auto path = dev_keys_dir() / (std::string(name) + ".key");
    const auto seed = parse_key_file_text(read_text(path));
    EXPECT_TRUE(seed.has_value()) << "cannot read the development key " << path.string();
    return seed.value_or(Ed25519Seed{});
}

Ed25519Seed new_seed() {
    auto seed = ed25519_new_seed();
    EXPECT_TRUE(seed.ok()) << (seed.ok() ? "" : seed.error());
    return seed.ok() ? *seed : Ed25519Seed{};
}

// The name here and key_name in sign_release both default to "main", so they agree unless a test
// passes another to one of them.
std::vector<TrustedKey> keys_for(const Ed25519Seed& seed, std::string_view name) {
    auto public_key = ed25519_public_key(seed);
    EXPECT_TRUE(public_key.ok());
    return {TrustedKey{std::string(name), public_key.ok() ? *public_key : Ed25519PublicKey{}}};
}

Release sign_release(std::string_view manifest_text, const Ed25519Seed& seed, std::string_view key_name) {
    auto signature = ed25519_sign(seed, manifest_text);
    EXPECT_TRUE(signature.ok()) << (signature.ok() ? "" : signature.error());
    const Ed25519Signature bytes = signature.ok() ? *signature : Ed25519Signature{};
    // The envelope holds the very bytes that were signed; formatting the JSON again afterwards
    // would break the signature.
    return Release{std::string(manifest_text), encode_base64(bytes), std::string(key_name)};
}

Manifest typical_manifest() {
    Manifest manifest;
    manifest.format = 1;
    manifest.product = "kestrove-client";
    manifest.platform = "windows-x64";
    manifest.channel = "stable";
    manifest.sequence = 1;
    manifest.version = "1.4.0";
    manifest.files.push_back(PackageFile{"full", "kestrove-1.4.0-full.zip", 0,
                                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"});
    return manifest;
}

}  // namespace kestrove::test
