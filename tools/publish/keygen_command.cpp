/*
 * Makes a new signing key pair and writes it as two files, the prefix with .key and with .pub.
 * Both names are checked before a key is made, and the private file is written first. The seed and
 * the private text are overwritten with zeros as soon as they have been used, on the failure paths
 * too.
 */
#include <filesystem>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "commands.hpp"
#include "crypto/ed25519.hpp"
#include "formats/key_file.hpp"
#include "publish.hpp"
#include "secret_file.hpp"
#include "system/os.hpp"

namespace kestrove::publish {
namespace {

// Appends rather than replacing an extension, so the prefix main.v2 gives main.v2.key.
std::filesystem::path with_suffix(const std::filesystem::path& prefix, std::string_view suffix) {
    return path_from_utf8(path_to_utf8(prefix) + std::string(suffix));
}

}  // namespace

int run_keygen(const std::filesystem::path& prefix, std::ostream& out, std::ostream& err) {
    const auto key_path = with_suffix(prefix, ".key");
    const auto pub_path = with_suffix(prefix, ".pub");
    for (const auto& path : {key_path, pub_path}) {
        std::error_code ignored;
        // symlink_status does not follow links, so a link to nothing also counts as existing.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
            err << "kestrove-publish: " << path_to_utf8(path) << " already exists; nothing written\n";
            return EXIT_FAILED;
        }
    }

    auto seed = ed25519_new_seed();
    if (!seed) {
        err << "kestrove-publish: no key made: " << seed.error() << "\n";
        return EXIT_FAILED;
    }
    const auto public_key = ed25519_public_key(*seed);
    // The text is made before the seed is cleared, and a failed public_key is reported only after
    // that, so both outcomes clear it.
    std::string secret = public_key ? key_file_text(*seed) : std::string();
    seed->fill(0);
    if (!public_key) {
        err << "kestrove-publish: no key made: " << public_key.error() << "\n";
        return EXIT_FAILED;
    }

    const auto key_written = write_new_secret_file(key_path, secret);
    std::fill(secret.begin(), secret.end(), '\0');
    if (!key_written) {
        err << "kestrove-publish: cannot write " << path_to_utf8(key_path) << ": " << key_written.error() << "\n";
        return EXIT_FAILED;
    }
    if (auto pub_written = write_file_flushed(pub_path, key_file_text(*public_key)); !pub_written) {
        err << "kestrove-publish: cannot write " << path_to_utf8(pub_path) << ": " << pub_written.error().text << "\n";
        std::error_code ignored;
        // A private key left alone would make the next run with this prefix refuse.
        std::filesystem::remove(key_path, ignored);
        return EXIT_FAILED;
    }
    out << "private key: " << path_to_utf8(key_path) << " (keep it secret)\n"
        << "public key:  " << path_to_utf8(pub_path) << "\n"
        << encode_base64(*public_key) << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
