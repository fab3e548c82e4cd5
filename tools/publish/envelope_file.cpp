/*
 * Reads an envelope file and returns its manifest only after the release in it has been verified.
 * Reading, parsing and verifying run in that order, and the first failure writes one line to err
 * and ends with no value. A failed signature gets a longer line from refusal, which looks the
 * release's key name up among the given keys.
 */
#include "envelope_file.hpp"

#include "base/text.hpp"
#include "key_trust.hpp"
#include "system/os.hpp"

namespace kestrove::publish {
namespace {

// The refusal's line; a bad signature also says what most often causes it.
std::string refusal(const UpdateError& error, const Release& release, const std::vector<TrustedKey>& keys) {
    std::string line = error.message();
    if (error.kind != UpdateError::Kind::BadSignature) return line;
    // Stays "none" when the release names a key that is not in the list.
    std::string trusted = "none";
    for (const TrustedKey& key : keys) {
        if (key.name == release.key) trusted = key_fingerprint(key.key);
    }
    // Any key name but "spare" leads to the advice to use --main.
    return line + ": it was changed after signing, or signed with a key this app does not trust (the \"" +
           release.key + "\" key checked is " + trusted +
           "; to check a release signed with your own key, give its .pub text with --" +
           (release.key == "spare" ? "spare" : "main") + ")";
}

}  // namespace

std::optional<Manifest> read_verified_envelope(const std::filesystem::path& envelope,
                                               const std::vector<TrustedKey>& keys, std::string_view channel,
                                               std::ostream& err) {
    const auto text = read_whole_file(envelope, MAX_ENVELOPE_SIZE);
    // Tested before the general failure, which would also match, because it has its own wording
    // with the size and the limit.
    if (!text && text.error().too_large) {
        err << "kestrove-publish: the envelope cannot be read: "
            << too_large_detail(static_cast<std::size_t>(text.error().size), MAX_ENVELOPE_SIZE) << "\n";
        return std::nullopt;
    }
    if (!text) {
        err << "kestrove-publish: cannot read " << path_to_utf8(envelope) << ": " << text.error().text << "\n";
        return std::nullopt;
    }
    const auto release = parse_release(*text);
    if (!release) {
        err << "kestrove-publish: the envelope cannot be read: " << release.error() << "\n";
        return std::nullopt;
    }
    // The manifest comes from this call and not from the parsed release, so nothing unverified
    // reaches the caller.
    auto manifest = verify_release(*release, keys, channel);
    if (!manifest) {
        err << "kestrove-publish: " << refusal(manifest.error(), *release, keys) << "\n";
        return std::nullopt;
    }
    return std::move(*manifest);
}

}  // namespace kestrove::publish
