#include "package_commands.hpp"

#include "base/text.hpp"
#include "envelope_file.hpp"
#include "formats/manifest.hpp"
#include "publish.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/unpack_package.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "trusted_key_options.hpp"

namespace kestrove::publish {

int run_unpack(const std::filesystem::path& package, const std::filesystem::path& folder, std::ostream& out,
               std::ostream& err) {
    if (auto unpacked = unpack_package(package, folder); !unpacked) {
        err << "kestrove-publish: " << unpacked.error().message() << "\n";
        return EXIT_FAILED;
    }
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(folder / path_from_utf8(PROGRAM_FILE_NAME), ignored)) {
        err << "kestrove-publish: " << UpdateError::program_missing().message() << "\n";
        return EXIT_FAILED;
    }
    out << "unpacked into " << path_to_utf8(folder) << "\n";
    return EXIT_OK;
}

int run_check_package(const CheckPackageOptions& options, std::ostream& out, std::ostream& err) {
    const auto keys = keys_or_build_keys(options.main_key, options.spare_key);
    const auto manifest = read_verified_envelope(options.envelope, keys, options.channel, err);
    if (!manifest) return EXIT_FAILED;
    if (auto checked = check_package(*manifest, options.package); !checked) {
        err << "kestrove-publish: " << checked.error().message() << "\n";
        return EXIT_FAILED;
    }
    out << full_package(*manifest)->name << " matches " << parse_version(manifest->version)->to_string() << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
