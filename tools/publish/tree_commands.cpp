#include "tree_commands.hpp"

#include <system_error>

#include "envelope_file.hpp"
#include "os.hpp"
#include "package_install.hpp"
#include "publish.hpp"
#include "serve_config.hpp"
#include "text.hpp"
#include "trusted_key_options.hpp"
#include "update_tree.hpp"
#include "verify.hpp"

namespace kestrove::publish {

int run_verify_tree(const VerifyTreeOptions& options, std::ostream& out, std::ostream& err) {
    const auto keys = keys_or_build_keys(options.main_key, options.spare_key);
    const auto manifest =
        read_verified_envelope(answer_path(options.tree, options.channel), keys, options.channel, out, err);
    if (!manifest) return EXIT_FAILED;
    const PackageFile package = *full_package(*manifest);
    if (auto checked = check_package(*manifest, package_path(options.tree, options.channel, manifest->version,
                                                              package.name));
        !checked) {
        out << checked.error().message() << "\n";
        return EXIT_FAILED;
    }
    out << options.channel << ": " << parse_version(manifest->version)->to_string() << " (sequence "
        << manifest->sequence << "), " << package.name << " matches\n";
    return EXIT_OK;
}

int run_serve_config(const ServeConfigOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    const auto tree = std::filesystem::absolute(options.tree, ec);
    if (ec || !std::filesystem::is_directory(tree, ec)) {
        err << "kestrove-publish: the tree " << path_to_utf8(options.tree) << " is not a folder\n";
        return EXIT_FAILED;
    }
    const auto config = nginx_config(tree.lexically_normal(), options.port);
    if (!config) {
        err << "kestrove-publish: " << config.error() << "\n";
        return EXIT_FAILED;
    }
    if (!options.out) {
        out << *config;
        return EXIT_OK;
    }
    if (auto written = write_file_flushed(*options.out, *config); !written) {
        err << "kestrove-publish: cannot write " << path_to_utf8(*options.out) << ": " << written.error() << "\n";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace kestrove::publish
