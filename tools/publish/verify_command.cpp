#include "commands.hpp"
#include "envelope_file.hpp"
#include "manifest.hpp"
#include "os.hpp"
#include "publish.hpp"
#include "text.hpp"
#include "verify.hpp"

namespace kestrove::publish {

int run_verify(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
    // The build's keys, or the ones given on the command line in their place.
    const std::string main_text = options.main_key.value_or(KESTROVE_MAIN_KEY);
    const std::string spare_text = options.spare_key.value_or(KESTROVE_SPARE_KEY);
    const TrustedKeyText table[] = {{"main", main_text}, {"spare", spare_text}};
    const std::vector<TrustedKey> keys = decode_trusted_keys(table);

    const auto manifest = read_verified_envelope(options.envelope, keys, options.channel, out, err);
    if (!manifest) return EXIT_FAILED;
    out << parse_version(manifest->version)->to_string() << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
