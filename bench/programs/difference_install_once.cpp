// Installs one release by difference exactly as the launcher does, with the byte
// ranges read from the package file on disk instead of fetched: the release folder is
// built from the state's installed release (difference_base) and the package's
// records, then installed with install_unpacked_release. With --patches, the release's
// patch index and patches file (read and checked as the launcher reads them) make the
// files that have a usable patch, the patches' ranges read from the patches file.
//   difference_install_once [--patches PATCH_INDEX PATCHES] ROOT ENVELOPE PACKAGE INDEX [IN_USE]
// "installed {version} seconds {s} fetched {n} of {total} patched {p}" and exit code 0,
// or "failed: {message}" and 1; 2 for an unreadable command line. A patch not used is
// said on stderr. The crash test kills it.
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
#include "formats/patch_index.hpp"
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

// Copies the bytes of the range of a file (the package, or the patches file) into `into`.
Result<void, RangeFailure> copy_range(const fs::path& remote, const RecordRange& range, const fs::path& into) {
    auto source = open_file_for_reading(remote);
    if (!source) return fail(RangeFailure{RangeFailure::Kind::Failed, source.error().text});
    std::string bytes(static_cast<std::size_t>(range.end - range.offset), '\0');
    auto got = read_file_at(*source, range.offset, bytes);
    if (!got || *got != bytes.size()) return fail(RangeFailure{RangeFailure::Kind::Failed, "the file is short"});
    if (auto written = write_file_flushed(into, bytes); !written) {
        return fail(RangeFailure{RangeFailure::Kind::Failed, written.error().text});
    }
    return {};
}

}  // namespace

int run_program(const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    std::optional<fs::path> patch_index_path;
    std::optional<fs::path> patches_path;
    if (args.size() >= 3 && args[0] == "--patches") {
        patch_index_path = path_from_utf8(args[1]);
        patches_path = path_from_utf8(args[2]);
        args.erase(args.begin(), args.begin() + 3);
    }
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr,
                     "usage: difference_install_once [--patches PATCH_INDEX PATCHES] ROOT ENVELOPE PACKAGE INDEX [IN_USE]\n");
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
    std::optional<PatchIndex> patch_index;
    if (patch_index_path) {
        auto patch_text = read_whole_file(*patch_index_path, MAX_PATCH_INDEX_SIZE);
        if (!patch_text) return failed(patch_text.error().text);
        auto parsed = parse_patch_index(*patch_text);
        if (!parsed) return failed(parsed.error());
        if (auto fits = check_patch_index_against(*parsed, *index); !fits) return failed(fits.error());
        patch_index = std::move(parsed).value();
    }
    DifferencePatches patches;
    if (patch_index) {
        patches.index = &*patch_index;
        patches.not_used = [](const std::string& line) { std::fprintf(stderr, "patch not used: %s\n", line.c_str()); };
    }

    const auto start = std::chrono::steady_clock::now();
    const auto base = difference_base(root, read_state(root));
    if (!base) return failed("no release to build on");
    const Version version = *parse_version(manifest->version);
    const fs::path scratch = unpacking_folder(root, version);
    std::error_code ignored;
    fs::create_directories(packages_dir(root), ignored);
    remove_tree_best_effort(scratch);
    const auto built = build_by_difference(
        *index, std::vector<fs::path>{app_dir(root, *base)}, scratch, packages_dir(root) / "difference.ranges",
        [&](const RecordRange& range, const fs::path& into) {
            return copy_range(range.remote == RemoteFile::Patches ? *patches_path : package, range, into);
        },
        {}, patches);
    if (!built) return failed(built.error().text);
    auto installed = install_unpacked_release(root, *release, trusted_keys(), "stable", in_use);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!installed) return failed(installed.error().message());
    std::printf("installed %s seconds %.3f fetched %zu of %zu patched %zu\n", installed->version.to_string().c_str(),
                seconds, built->fetched_files, built->total_files, built->patched_files);
    return 0;
}

}  // namespace kestrove
