#include "package_commands.hpp"

#include <vector>

#include "base/text.hpp"
#include "crypto/sha256_file.hpp"
#include "envelope_file.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"
#include "publish.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/release_difference.hpp"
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

int run_unpack_by_difference(const std::filesystem::path& package, const std::filesystem::path& folder,
                             const std::filesystem::path& index_path, const std::filesystem::path& base,
                             std::ostream& out, std::ostream& err) {
    const auto refuse = [&](const std::string& text) {
        err << "kestrove-publish: " << text << "\n";
        return EXIT_FAILED;
    };
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        return refuse(path_to_utf8(folder) + " exists: unpacking by difference needs a new folder");
    }
    auto text = read_whole_file(index_path, MAX_FILE_INDEX_SIZE);
    if (!text) return refuse("the index cannot be read: " + text.error().text);
    auto index = parse_file_index(*text);
    if (!index) return refuse("the index cannot be read: " + index.error());
    const auto digest = sha256_file(package);
    if (!digest) return refuse("the package cannot be read: " + digest.error());
    if (index->package.size != digest->size || index->package.sha256 != digest->sha256) {
        return refuse("the index describes another package");
    }

    // The package stands in for the update server: a range is copied out of it. The
    // build fetches one range at a time, on a thread it has joined when it returns.
    auto source = open_file_for_reading(package);
    if (!source) return refuse("the package cannot be read: " + source.error().text);
    std::vector<RecordRange> requests;
    const RangeFetch fetch = [&](const RecordRange& range, const std::filesystem::path& into) -> Result<void, RangeFailure> {
        const auto failed = [](std::string why) { return fail(RangeFailure{RangeFailure::Kind::Failed, std::move(why)}); };
        requests.push_back(range);
        std::string bytes(static_cast<std::size_t>(range.end - range.offset), '\0');
        auto got = read_file_at(*source, range.offset, bytes);
        if (!got) return failed("the package cannot be read: " + got.error().text);
        if (*got != bytes.size()) return failed("the package ends before the range");
        auto written = create_file_for_writing(into);
        if (!written) return failed(written.error().text);
        if (auto all = write_all(*written, bytes); !all) return failed(all.error().text);
        return {};
    };
    const std::filesystem::path ranges_file = std::filesystem::path(folder).concat(RANGES_SUFFIX);
    const auto built = build_by_difference(*index, base, folder, ranges_file, fetch);
    if (!built) {
        remove_tree_best_effort(folder);
        return refuse("unpacking by difference failed: " + built.error().text);
    }
    for (const RecordRange& range : requests) {
        for (const std::size_t i : range.entries) out << "fetch " << index->entries[i].name << "\n";
    }
    for (const RecordRange& range : requests) {
        out << "request bytes " << range.offset << "-" << range.end - 1 << " (" << range.entries.size()
            << (range.entries.size() == 1 ? " file)\n" : " files)\n");
    }
    out << "unpacked into " << path_to_utf8(folder) << " by difference: " << difference_figures_text(*built) << "\n";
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
