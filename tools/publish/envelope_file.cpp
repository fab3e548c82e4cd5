#include "envelope_file.hpp"

#include "os.hpp"
#include "text.hpp"

namespace kestrove::publish {

std::optional<Manifest> read_verified_envelope(const std::filesystem::path& envelope,
                                               const std::vector<TrustedKey>& keys, std::string_view channel,
                                               std::ostream& out, std::ostream& err) {
    const auto text = read_whole_file(envelope);
    if (!text) {
        err << "kestrove-publish: cannot read " << path_to_utf8(envelope) << ": " << text.error().text << "\n";
        return std::nullopt;
    }
    const auto release = parse_release(*text);
    if (!release) {
        out << "the envelope cannot be read: " << release.error() << "\n";
        return std::nullopt;
    }
    auto manifest = verify_release(*release, keys, channel);
    if (!manifest) {
        out << manifest.error().message() << "\n";
        return std::nullopt;
    }
    return std::move(*manifest);
}

}  // namespace kestrove::publish
