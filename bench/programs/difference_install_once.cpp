// Installs one release by difference exactly as the launcher does, with the byte
// ranges read from the package file on disk instead of fetched: the release folder is
// built from the state's installed release (difference_base) and the package's
// records, then installed with install_unpacked_release.
//   difference_install_once ROOT ENVELOPE PACKAGE INDEX [IN_USE]
// "installed {version} seconds {s} fetched {n} of {total}" and exit code 0, or
// "failed: {message}" and 1; 2 for an unreadable command line. The crash test kills it.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "base/version.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/release_difference.hpp"
#include "store/state.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

#include "program_entry.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrove {

namespace fs = std::filesystem;
namespace {

int failed(const std::string& text) {
    std::printf("failed: %s\n", text.c_str());
    return 1;
}

// Copies the package's bytes of the range into `into`.
Result<void, RangeFailure> copy_range(const fs::path& package, const RecordRange& range, const fs::path& into) {
    auto source = open_file_for_reading(package);
    if (!source) return fail(RangeFailure{RangeFailure::Kind::Failed, source.error().text});
    std::string bytes(static_cast<std::size_t>(range.end - range.offset), '\0');
    auto got = read_file_at(*source, range.offset, bytes);
    if (!got || *got != bytes.size()) return fail(RangeFailure{RangeFailure::Kind::Failed, "the package is short"});
    if (auto written = write_file_flushed(into, bytes); !written) {
        return fail(RangeFailure{RangeFailure::Kind::Failed, written.error().text});
    }
    return {};
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr, "usage: difference_install_once ROOT ENVELOPE PACKAGE INDEX [IN_USE]\n");
        return 2;
    }
    std::optional<Version> in_use;
    if (args.size() == 5) {
        in_use = parse_version(args[4]);
        if (!in_use) return 2;
    }
    const fs::path root = path_from_utf8(args[0]);
    const fs::path package = path_from_utf8(args[2]);
    auto text = read_whole_file(path_from_utf8(args[1]), MAX_ENVELOPE_SIZE);
    if (!text) return failed(text.error().text);
    auto release = parse_release(*text);
    if (!release) return failed(release.error());
    auto manifest = verify_release(*release, trusted_keys(), "stable");
    if (!manifest) return failed(manifest.error().message());
    auto index_text = read_whole_file(path_from_utf8(args[3]), MAX_FILE_INDEX_SIZE);
    if (!index_text) return failed(index_text.error().text);
    auto index = parse_file_index(*index_text);
    if (!index) return failed(index.error());

    const auto start = std::chrono::steady_clock::now();
    const auto base = difference_base(root, read_state(root));
    if (!base) return failed("no release to build on");
    const Version version = *parse_version(manifest->version);
    const fs::path scratch = unpacking_folder(root, version);
    std::error_code ignored;
    fs::create_directories(packages_dir(root), ignored);
    remove_tree_best_effort(scratch);
    const auto built = build_by_difference(*index, app_dir(root, *base), scratch,
                                           packages_dir(root) / "difference.ranges",
                                           [&](const RecordRange& range, const fs::path& into) {
                                               return copy_range(package, range, into);
                                           });
    if (!built) return failed(built.error().text);
    auto installed = install_unpacked_release(root, *release, trusted_keys(), "stable", in_use);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!installed) return failed(installed.error().message());
    std::printf("installed %s seconds %.3f fetched %zu of %zu\n", installed->version.to_string().c_str(), seconds,
                built->fetched_files, built->total_files);
    return 0;
}

}  // namespace kestrove
