/*
 * Signs a manifest file as it stands and hands out the envelope. The key is read and checked
 * first, then the manifest is read with a size limit and checked to be UTF-8, and sign_manifest
 * does the signing with checks of its own. No guard object holds the seed: once it has been read,
 * the returns up to the signing wipe it by hand, and a new return there has to do the same.
 */
#include "base/text.hpp"
#include "commands.hpp"
#include "formats/manifest.hpp"
#include "key_trust.hpp"
#include "publish.hpp"
#include "signing_key.hpp"
#include "system/os.hpp"

namespace kestrove::publish {

int run_sign(const SignOptions& options, std::ostream& out, std::ostream& err) {
    auto seed = read_signing_key(options.key, err);
    if (!seed) return EXIT_FAILED;
    // run_rollout passes the standing release here; this command works on a file alone and has
    // none.
    const auto key = check_signing_key(options.key, *seed, options.name, options.untrusted_key, std::nullopt);
    if (!key) {
        seed->fill(0);
        err << "kestrove-publish: " << key.error() << "\n";
        return EXIT_FAILED;
    }
    if (key->note) err << "kestrove-publish: " << *key->note << "\n";

    const auto manifest = read_whole_file(options.manifest, MAX_MANIFEST_SIZE);
    if (!manifest && manifest.error().too_large) {
        seed->fill(0);
        err << "kestrove-publish: the manifest cannot be read: "
            << too_large_detail(static_cast<std::size_t>(manifest.error().size), MAX_MANIFEST_SIZE) << "\n";
        return EXIT_FAILED;
    }
    if (!manifest) {
        seed->fill(0);
        err << "kestrove-publish: cannot read " << path_to_utf8(options.manifest) << ": " << manifest.error().text
            << "\n";
        return EXIT_FAILED;
    }
    if (!is_valid_utf8(*manifest)) {
        seed->fill(0);
        err << "kestrove-publish: the manifest is not UTF-8 text\n";
        return EXIT_FAILED;
    }
    const auto release = sign_manifest(*manifest, *seed, options.name, err);
    // The seed has had its last use, so it is wiped before the result is looked at.
    seed->fill(0);
    if (!release) return EXIT_FAILED;

    const std::string envelope = release_to_json(*release) + "\n";
    const std::string signed_with = "signed with the \"" + options.name + "\" key " + key->fingerprint + "\n";
    // Without an output file the envelope has out to itself, so it can be piped; the message goes
    // to err.
    if (!options.out) {
        out << envelope;
        err << signed_with;
        return EXIT_OK;
    }
    if (auto written = write_file_flushed(*options.out, envelope); !written) {
        err << "kestrove-publish: cannot write " << path_to_utf8(*options.out) << ": " << written.error().text << "\n";
        return EXIT_FAILED;
    }
    out << signed_with;
    return EXIT_OK;
}

}  // namespace kestrove::publish
