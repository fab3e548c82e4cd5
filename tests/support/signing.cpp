#include "signing.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base64.hpp"
#include "json_writer.hpp"
#include "key_file.hpp"
#include "temp_root.hpp"

namespace kestrove::test {
namespace {

// keys/dev of the source tree, found from this file's own place in it.
std::filesystem::path dev_keys_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "keys" / "dev";
}

void append_field(std::string& out, std::string_view name, std::string_view value, bool last = false) {
    out += "  ";
    json::append_string(out, name);
    out += ": ";
    out += value;
    out += last ? "\n" : ",\n";
}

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

std::vector<TrustedKey> keys_for(const Ed25519Seed& seed, std::string_view name) {
    auto public_key = ed25519_public_key(seed);
    EXPECT_TRUE(public_key.ok());
    return {TrustedKey{std::string(name), public_key.ok() ? *public_key : Ed25519PublicKey{}}};
}

Release sign_release(std::string_view manifest_text, const Ed25519Seed& seed, std::string_view key_name) {
    auto signature = ed25519_sign(seed, manifest_text);
    EXPECT_TRUE(signature.ok()) << (signature.ok() ? "" : signature.error());
    const Ed25519Signature bytes = signature.ok() ? *signature : Ed25519Signature{};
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

std::string manifest_text(const Manifest& manifest) {
    std::string out = "{\n";
    append_field(out, "format", std::to_string(manifest.format));
    append_field(out, "product", json::quoted(manifest.product));
    append_field(out, "platform", json::quoted(manifest.platform));
    append_field(out, "channel", json::quoted(manifest.channel));
    append_field(out, "sequence", std::to_string(manifest.sequence));
    append_field(out, "version", json::quoted(manifest.version));
    append_field(out, "released_at", std::to_string(manifest.released_at));
    append_field(out, "min_launcher", std::to_string(manifest.min_launcher));
    append_field(out, "launcher", std::to_string(manifest.launcher));
    std::string recalls = "[";
    for (std::size_t i = 0; i < manifest.recalls.size(); ++i) {
        recalls += (i == 0 ? "" : ", ") + json::quoted(manifest.recalls[i]);
    }
    append_field(out, "recalls", recalls + "]");
    append_field(out, "notes", json::quoted(manifest.notes));
    std::string files = "[";
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const PackageFile& file = manifest.files[i];
        files += std::string(i == 0 ? "\n" : ",\n") + "    {\"kind\": " + json::quoted(file.kind) +
                 ", \"name\": " + json::quoted(file.name) + ", \"size\": " + std::to_string(file.size) +
                 ", \"sha256\": " + json::quoted(file.sha256) + "}";
    }
    files += manifest.files.empty() ? "]" : "\n  ]";
    append_field(out, "files", files, true);
    out += "}\n";
    return out;
}

}  // namespace kestrove::test
