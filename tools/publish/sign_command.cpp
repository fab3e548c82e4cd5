#include "commands.hpp"
#include "ed25519.hpp"
#include "base64.hpp"
#include "key_file.hpp"
#include "manifest.hpp"
#include "os.hpp"
#include "publish.hpp"
#include "text.hpp"
#include "verify.hpp"

namespace kestrove::publish {

int run_sign(const SignOptions& options, std::ostream& out, std::ostream& err) {
    auto key_text = read_whole_file(options.key);
    if (!key_text) {
        err << "kestrove-publish: cannot read " << path_to_utf8(options.key) << ": " << key_text.error().text << "\n";
        return EXIT_FAILED;
    }
    auto seed = parse_key_file_text(*key_text);
    std::fill(key_text->begin(), key_text->end(), '\0');
    if (!seed) {
        err << "kestrove-publish: " << path_to_utf8(options.key)
            << " is not a key file (44 characters of Base64 and a line feed)\n";
        return EXIT_FAILED;
    }

    const auto manifest = read_whole_file(options.manifest);
    if (!manifest) {
        err << "kestrove-publish: cannot read " << path_to_utf8(options.manifest) << ": " << manifest.error().text
            << "\n";
        return EXIT_FAILED;
    }
    if (!is_valid_utf8(*manifest)) {
        err << "kestrove-publish: the manifest is not UTF-8 text\n";
        return EXIT_FAILED;
    }
    const auto read = parse_manifest(*manifest);
    if (!read) {
        err << "kestrove-publish: the manifest cannot be read: " << read.error() << "\n";
        return EXIT_FAILED;
    }

    const auto public_key = ed25519_public_key(*seed);
    const auto signature = ed25519_sign(*seed, *manifest);
    seed->fill(0);
    if (!public_key || !signature) {
        err << "kestrove-publish: cannot sign: " << (public_key ? signature.error() : public_key.error()) << "\n";
        return EXIT_FAILED;
    }
    const Release release{*manifest, encode_base64(*signature), options.name};

    // What the launcher would say, trusting this key under this name.
    const std::vector<TrustedKey> own{TrustedKey{options.name, *public_key}};
    if (const auto checked = verify_release(release, own, read->channel); !checked) {
        err << "kestrove-publish: refusing to sign: " << checked.error().message() << "\n";
        return EXIT_FAILED;
    }
    for (const TrustedKey& trusted : trusted_keys()) {
        if (trusted.name == options.name && trusted.key != *public_key) {
            err << "kestrove-publish: warning: this key is not the \"" << options.name
                << "\" key that this build trusts\n";
        }
    }

    const std::string envelope = release_to_json(release) + "\n";
    if (!options.out) {
        out << envelope;
        return EXIT_OK;
    }
    if (auto written = write_file_flushed(*options.out, envelope); !written) {
        err << "kestrove-publish: cannot write " << path_to_utf8(*options.out) << ": " << written.error() << "\n";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace kestrove::publish
