// libFuzzer target: the envelope and manifest readers, and the verification of what
// reads as an envelope.
#include <cstdlib>
#include <string_view>

#include "base/base64.hpp"
#include "crypto/ed25519.hpp"
#include "formats/manifest.hpp"
#include "formats/safe_file_name.hpp"
#include "store/verify.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::vector<TrustedKey> keys = trusted_keys();

    // Whatever reads as a manifest is also signed here, so that the checks after the
    // signature see it too.
    if (const auto read = parse_manifest(text)) {
        // A manifest that reads has a whole percent, and writes back to one that reads the same.
        if (rollout_percent(*read) > 100) std::abort();
        // (Written with its layout's spaces, a manifest near the limit may pass it.)
        const std::string written = manifest_to_json(*read);
        if (written.size() <= MAX_MANIFEST_SIZE) {
            const auto again = parse_manifest(written);
            if (!again || manifest_to_json(*again) != written) std::abort();
        }
        static const Ed25519Seed seed{7};
        static const std::vector<TrustedKey> own{TrustedKey{"main", ed25519_public_key(seed).value()}};
        const auto signature = ed25519_sign(seed, text).value();
        const Release signed_text{std::string(text), encode_base64(signature), "main"};
        if (const auto manifest = verify_release(signed_text, own, "stable")) {
            if (!parse_version(manifest->version) || !full_package(*manifest) ||
                !is_safe_file_name(full_package(*manifest)->name)) {
                std::abort();
            }
        }
    }

    const auto release = parse_release(text);
    if (!release) return 0;

    // Writing an envelope and reading it back gives the same envelope.
    const auto again = parse_release(release_to_json(*release));
    if (!again || again->manifest != release->manifest || again->signature != release->signature ||
        again->key != release->key) {
        std::abort();
    }

    if (const auto manifest = verify_release(*release, keys, "stable")) {
        // Only a correctly signed manifest gets here: the fuzzer cannot sign.
        (void)full_package(*manifest);
    } else {
        (void)manifest.error().message();
    }
    return 0;
}
