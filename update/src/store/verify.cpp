#include "store/verify.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "crypto/ed25519.hpp"
#include "formats/safe_file_name.hpp"
#include "store/layout.hpp"

namespace kestrove {

Result<Manifest, UpdateError> verify_release(const Release& release, const std::vector<TrustedKey>& keys,
                                             std::string_view channel) {
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.name == release.key; });
    if (key == keys.end()) return fail(UpdateError::untrusted_key(release.key));
    if (release.manifest.size() > MAX_MANIFEST_SIZE) {
        return fail(UpdateError::unreadable_manifest(too_large_detail(release.manifest.size(), MAX_MANIFEST_SIZE)));
    }

    const auto signature = decode_base64(release.signature);
    if (!signature) return fail(UpdateError::bad_signature());
    if (!ed25519_verify(key->key, release.manifest, *signature)) return fail(UpdateError::bad_signature());

    auto manifest = parse_manifest(release.manifest);
    if (!manifest) return fail(UpdateError::unreadable_manifest(manifest.error()));

    if (manifest->format != MANIFEST_FORMAT || manifest->product != PRODUCT || manifest->platform != PLATFORM ||
        manifest->channel != channel) {
        return fail(UpdateError::wrong_target());
    }

    const auto package = full_package(*manifest);
    // A version whose folder would be named like a side folder of another release's
    // (2.0.0-beta.1.unpacking) is no release this store can hold.
    const auto version = parse_version(manifest->version);
    if (!version || release_folder_clash(*version) || !package || !is_safe_file_name(package->name)) {
        return fail(UpdateError::unreadable_manifest("no usable version or package"));
    }
    return std::move(manifest).value();
}

std::optional<PackageFile> full_package(const Manifest& manifest) {
    const auto found = std::find_if(manifest.files.begin(), manifest.files.end(),
                                    [](const PackageFile& file) { return file.kind == "full"; });
    if (found == manifest.files.end()) return std::nullopt;
    return *found;
}

bool is_acceptable(const Manifest& manifest, const Version& in_use, const State& state) {
    const auto version = parse_version(manifest.version);
    if (!version) return false;  // verify_release refuses such a manifest
    // Comes before the recalls, so that a recall cannot bring in a version marked bad.
    if (is_bad(state, *version)) return false;
    for (const std::string& recall : manifest.recalls) {
        const auto recalled = parse_version(recall);
        // A recall of the version in use also allows a step back: with 2.1 in use and recalled,
        // 2.0 is accepted and 2.1 is not. Recall texts that do not parse are skipped.
        if (recalled && *recalled == in_use) return *version != in_use;
    }
    return *version > in_use;
}

Result<void, UpdateError> may_replace(const Manifest& manifest, std::string_view channel,
                                      const std::optional<Version>& in_use, const State& state) {
    if (const std::uint64_t accepted = accepted_sequence(state, channel); manifest.sequence < accepted) {
        return fail(UpdateError::older_sequence(manifest.sequence, accepted));
    }
    if (in_use && !is_acceptable(manifest, *in_use, state)) return fail(UpdateError::not_newer());
    return {};
}

}  // namespace kestrove
