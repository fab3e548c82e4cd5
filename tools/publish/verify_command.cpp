/*
 * Prints the canonical version text of the manifest in an envelope checked against the keys and
 * channel; without a manifest it returns EXIT_FAILED and leaves out untouched.
 */
#include "commands.hpp"
#include "envelope_file.hpp"
#include "formats/manifest.hpp"
#include "publish.hpp"
#include "store/verify.hpp"
#include "trusted_key_options.hpp"

namespace kestrove::publish {

int run_verify(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
    const auto keys = keys_or_build_keys(options.main_key, options.spare_key);
    const auto manifest = read_verified_envelope(options.envelope, keys, options.channel, err);
    if (!manifest) return EXIT_FAILED;
    out << parse_version(manifest->version)->to_string() << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
