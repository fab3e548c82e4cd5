#include "commands.hpp"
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

    const auto text = read_whole_file(options.envelope);
    if (!text) {
        err << "kestrove-publish: cannot read " << path_to_utf8(options.envelope) << ": " << text.error().text << "\n";
        return EXIT_FAILED;
    }
    const auto release = parse_release(*text);
    if (!release) {
        out << "the envelope cannot be read: " << release.error() << "\n";
        return EXIT_FAILED;
    }
    const auto manifest = verify_release(*release, keys, options.channel);
    if (!manifest) {
        out << manifest.error().message() << "\n";
        return EXIT_FAILED;
    }
    out << parse_version(manifest->version)->to_string() << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
