/*
 * Reads the private key from its file and signs manifests with it. sign_manifest does not take its
 * own result for granted: it runs the finished release through verify_release and gives nothing
 * back unless that passes. Both functions report a failure in one line on err and return an empty
 * optional, which the commands turn into their exit code.
 */
#include "signing_key.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "formats/key_file.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

namespace kestrove::publish {

std::optional<Ed25519Seed> read_signing_key(const std::filesystem::path& path, std::ostream& err) {
    auto text = read_whole_file(path, MAX_KEY_FILE_SIZE);
    if (!text && !text.error().too_large) {
        err << "kestrove-publish: cannot read " << path_to_utf8(path) << ": " << text.error().text << "\n";
        return std::nullopt;
    }
    // A larger file is no key file either.
    auto seed = text ? parse_key_file_text(*text) : std::nullopt;
    // Done before the seed is tested, so the text of a bad key file is wiped too.
    if (text) std::fill(text->begin(), text->end(), '\0');
    if (!seed) {
        err << "kestrove-publish: " << path_to_utf8(path)
            << " is not a key file (44 characters of Base64 and a line feed)\n";
        return std::nullopt;
    }
    return seed;
}

std::optional<Release> sign_manifest(std::string_view manifest_text, const Ed25519Seed& seed, const std::string& name,
                                     std::ostream& err) {
    // Parsed as a check and for the channel used below; what gets signed is manifest_text itself,
    // not a rewritten form.
    const auto read = parse_manifest(manifest_text);
    if (!read) {
        err << "kestrove-publish: the manifest cannot be read: " << read.error() << "\n";
        return std::nullopt;
    }
    const auto public_key = ed25519_public_key(seed);
    const auto signature = ed25519_sign(seed, manifest_text);
    if (!public_key || !signature) {
        err << "kestrove-publish: cannot sign: " << (public_key ? signature.error() : public_key.error()) << "\n";
        return std::nullopt;
    }
    Release release{std::string(manifest_text), encode_base64(*signature), name};
    // The 1 is the line feed that the commands write after the envelope, so an envelope of exactly
    // MAX_ENVELOPE_SIZE bytes is refused.
    if (const std::size_t size = release_to_json(release).size() + 1; size > MAX_ENVELOPE_SIZE) {
        err << "kestrove-publish: refusing to sign: the envelope would be " << too_large_detail(size, MAX_ENVELOPE_SIZE)
            << ", more than launchers read\n";
        return std::nullopt;
    }

    // What the launcher would say, trusting this key under this name.
    const std::vector<TrustedKey> own{TrustedKey{name, *public_key}};
    if (const auto checked = verify_release(release, own, read->channel); !checked) {
        err << "kestrove-publish: refusing to sign: " << checked.error().message() << "\n";
        return std::nullopt;
    }
    return release;
}

}  // namespace kestrove::publish
