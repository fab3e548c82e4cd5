#pragma once
// Trust: the trusted keys, the verification of an envelope, and acceptability.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "formats/manifest.hpp"
#include "store/state.hpp"
#include "store/update_error.hpp"

namespace kestrove {

// What a manifest must say of itself to be verified.
inline constexpr std::uint32_t MANIFEST_FORMAT = 1;
inline constexpr std::string_view PRODUCT = "kestrove-client";
inline constexpr std::string_view PLATFORM = "windows-x64";

struct TrustedKey {
    std::string name;                    // "main" or "spare"
    std::array<std::uint8_t, 32> key{};  // Ed25519 public key
};

// The two key names a build trusts.
enum class TrustedKeyName { Main, Spare };

// One entry of a table of trusted keys: a name and the Base64 text of its public key.
struct TrustedKeyText {
    std::string_view name;
    std::string_view base64;
};

// The keys of the table, in its order. An entry whose text is not canonical Base64
// (standard alphabet, "=" padding, zero trailing bits) of exactly 32 bytes is left
// out, so its name is not trusted.
std::vector<TrustedKey> decode_trusted_keys(std::span<const TrustedKeyText> table);

// The build's trusted keys ("main", then "spare"), decoded by decode_trusted_keys.
std::vector<TrustedKey> trusted_keys();
// Their Base64 texts, as the build set them (cmake/TrustedKeys.cmake).
std::string_view build_key_text(TrustedKeyName name);

// Checks, in order, stopping at the first failure: the key name (UntrustedKey), the
// manifest's size (UnreadableManifest above MAX_MANIFEST_SIZE), the Base64 signature and the Ed25519 signature over the manifest text's exact bytes
// (BadSignature), the manifest's reading (UnreadableManifest with the reader's
// message), format 1, product, platform and channel (WrongTarget), and a version that
// parses, whose release folder would not end in a side folder's suffix
// (release_folder_clash), with a full package of a safe name (UnreadableManifest "no
// usable version or package"). Gives the manifest read from the verified text.
Result<Manifest, UpdateError> verify_release(const Release& release, const std::vector<TrustedKey>& keys,
                                             std::string_view channel);

// The first file entry whose kind is exactly "full"; none when there is none.
std::optional<PackageFile> full_package(const Manifest& manifest);

// May this verified release replace the version in use? Never when its version is
// marked bad; when a recall names the version in use, whenever the versions differ;
// otherwise only when it is greater. A manifest whose version does not parse (it was
// not verified) is never acceptable.
bool is_acceptable(const Manifest& manifest, const Version& in_use, const State& state);

// The release decision: may this verified release of the channel be taken over what
// runs? Fails with OlderSequence when its sequence is below the one the state accepted
// for the channel (accepted_sequence), else, with in_use, NotNewer when it may not
// replace in_use (is_acceptable).
Result<void, UpdateError> may_replace(const Manifest& manifest, std::string_view channel,
                                      const std::optional<Version>& in_use, const State& state);

}  // namespace kestrove
