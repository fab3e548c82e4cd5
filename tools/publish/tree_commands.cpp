#include "tree_commands.hpp"

#include <system_error>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "crypto/sha256_file.hpp"
#include "envelope_file.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "formats/safe_file_name.hpp"
#include "formats/zip_reader.hpp"
#include "publish.hpp"
#include "release_names.hpp"
#include "serve_config.hpp"
#include "store/package_install.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "trusted_key_options.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {
namespace {

// The package's file names where the launcher unpacks them ("/" between parts), or the
// launcher's refusal of the first unsafe one.
Result<std::vector<std::string>, std::string> unpacked_names(const std::filesystem::path& package) {
    auto file = open_file_for_reading(package);
    if (!file) return fail("cannot read " + path_to_utf8(package) + ": " + file.error().text);
    auto archive = ZipArchive::open(std::move(*file));
    if (!archive) return fail(UpdateError::package_mismatch(archive.error()).message());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        const ZipEntry& entry = archive->listed_entry(i);
        const auto enclosed = entry.enclosed_name();
        if (!enclosed) return fail(UpdateError::package_mismatch("unsafe path " + entry.name).message());
        if (entry.is_folder()) continue;
        std::string name;
        for (const std::filesystem::path& part : *enclosed) name += (name.empty() ? "" : "/") + path_to_utf8(part);
        names.push_back(std::move(name));
    }
    return names;
}

// Checks the release's file index, when its manifest lists one: the file's size and
// SHA-256 as listed, then every entry against the package's own. Gives the index's
// name, none when the release has no index, or the refusal naming the index.
Result<std::optional<std::string>, std::string> check_index(const Manifest& manifest,
                                                            const std::filesystem::path& package_file,
                                                            const PackageFile& package) {
    const auto listed = file_index_entry(manifest);
    if (!listed) return std::optional<std::string>{};
    const auto where = package_file.parent_path() / path_from_utf8(listed->name);
    const std::string who = listed->name + ": ";
    if (!is_safe_file_name(listed->name)) return fail(who + "not a safe file name");
    const auto digest = sha256_file(where);
    if (!digest) return fail(who + "cannot be read: " + digest.error());
    if (digest->size != listed->size || !equals_ignoring_ascii_case(digest->sha256, listed->sha256)) {
        return fail(who + "does not match the manifest (size or SHA-256)");
    }
    auto text = read_whole_file(where, MAX_FILE_INDEX_SIZE);
    if (!text) return fail(who + "cannot be read: " + text.error().text);
    auto wanted = index_package(package_file, FileIndexPackage{package.name, package.size, package.sha256});
    if (!wanted) return fail(package.name + ": " + wanted.error());
    // The manifest's digits may be upper-case; the index's are lower-case.
    for (char& c : wanted->package.sha256) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (auto same = compare_index(*text, *wanted); !same) return fail(who + same.error());
    return std::optional<std::string>(listed->name);
}

}  // namespace

int run_verify_tree(const VerifyTreeOptions& options, std::ostream& out, std::ostream& err) {
    const auto keys = keys_or_build_keys(options.main_key, options.spare_key);
    const auto manifest =
        read_verified_envelope(answer_path(options.tree, options.channel), keys, options.channel, err);
    if (!manifest) return EXIT_FAILED;
    const PackageFile package = *full_package(*manifest);
    const auto path = package_path(options.tree, options.channel, manifest->version, package.name);
    if (auto checked = check_package(*manifest, path); !checked) {
        err << "kestrove-publish: " << checked.error().message() << "\n";
        return EXIT_FAILED;
    }
    const auto names = unpacked_names(path);
    if (!names) {
        err << "kestrove-publish: " << names.error() << "\n";
        return EXIT_FAILED;
    }
    if (auto named = check_release_names(*names, parse_version(manifest->version)->to_string()); !named) {
        err << "kestrove-publish: " << package.name << ": " << named.error() << "\n";
        return EXIT_FAILED;
    }
    const auto index_checked = check_index(*manifest, path, package);
    if (!index_checked) {
        err << "kestrove-publish: " << index_checked.error() << "\n";
        return EXIT_FAILED;
    }
    out << options.channel << ": " << parse_version(manifest->version)->to_string() << " (sequence "
        << manifest->sequence << "), " << package.name << " matches\n";
    if (*index_checked) out << **index_checked << " matches it entry by entry\n";
    out << "rollout: " << rollout_percent(*manifest) << "%" << (manifest->rollout ? "" : " (not set)") << "\n";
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
        err << "kestrove-publish: cannot write " << path_to_utf8(*options.out) << ": " << written.error().text << "\n";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace kestrove::publish
