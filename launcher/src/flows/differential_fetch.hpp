#pragma once
// Fetching a release by difference: the release folder is built from the installed
// release's files and the changed files' records, fetched by byte range from the full
// package, instead of downloading the whole package. Anything unusual falls back to
// the whole package.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"
#include "formats/patch_index.hpp"
#include "store/release_difference.hpp"
#include "net/net_error.hpp"
#include "net/progress_state.hpp"
#include "common/timing.hpp"

namespace kestrove {

// How fetch_by_difference ended.
struct DifferenceOutcome {
    enum class Kind {
        Unpacked,     // the release's folder app-{version}.unpacking is complete and flushed
        FullPackage,  // fetch the whole package (a 200 answer may have begun its partial file)
        Cancelled,    // the user cancelled; nothing of the fetch is kept
    };
    Kind kind = Kind::FullPackage;
    NetError error;  // Cancelled: the attempt's error (Cancelled, or a failure seen at the same time)
};

// The file index at url: downloaded within MAX_FILE_INDEX_SIZE, its size and SHA-256
// checked against listed (the manifest's entry), its package against the manifest's
// full package, read strictly. Fails with BadAnswer when it is not usable, else with
// the request's error described as "the index could not be fetched (...)".
// text, when given, receives the index's bytes.
[[nodiscard]] Result<FileIndex, NetError> fetch_file_index(const HttpClient& client, const std::string& url,
                                                           const PackageFile& listed, const PackageFile& package,
                                                           const Timing& timing, std::string* text = nullptr);

// The patch index at url: downloaded within MAX_PATCH_INDEX_SIZE, its size and SHA-256
// checked against listed (the manifest's entry of kind "patches"), read strictly and
// checked against files (the release's file index). Fails with BadAnswer when it is not
// usable, else with the request's error described as "the patch index could not be
// fetched (...)".
[[nodiscard]] Result<PatchIndex, NetError> fetch_patch_index(const HttpClient& client, const std::string& url,
                                                             const PackageFile& listed, const FileIndex& files,
                                                             const Timing& timing);

// A release's patches as the build by difference takes them: the index and the address
// of its patches file (beside the package).
struct ReleasePatches {
    PatchIndex index;
    std::string url;
    std::uint64_t index_size = 0;  // the patch index's bytes as fetched (its listed size)
};

// The manifest's patches for the build by difference over files: none, silently, when
// the manifest lists no patch index; none after logging "patches of {version} not used
// ({reason}); building from records" when the index cannot be fetched or used.
[[nodiscard]] std::optional<ReleasePatches> fetch_release_patches(const HttpClient& client,
                                                                  std::string_view server_base,
                                                                  std::string_view channel, const Manifest& manifest,
                                                                  const FileIndex& files, const Timing& timing);

// How build_release_folder ended.
struct FolderBuild {
    enum class Kind {
        Built,        // folder holds exactly the index's files, flushed
        FullPackage,  // the build gave up (reason says why): fetch the whole package
        Cancelled,    // the user cancelled during a range fetch
    };
    Kind kind = Kind::FullPackage;
    DifferenceFigures figures;  // Built
    std::string reason;         // FullPackage, Cancelled
    NetError error;             // Cancelled: the attempt's error
};

// Builds folder (which must not exist yet) by difference from bases (see
// build_by_difference), fetching the package's ranges from url one at a time through
// the download attempts (stall watch, cancel, progress; up to DOWNLOAD_ATTEMPTS each,
// resuming a cut-off range). A ranged answer must be 206 with the asked Content-Range;
// a 200 answer is written as the whole package's partial file in packages. Progress
// counts the ranges' bytes. With patches, a file that has a usable patch smaller than
// its record is made from it (see DifferencePatches), its range fetched from the
// patches file with the same rules, except that an answer of 200 there fails that
// range (its files then come from their records); each patch not used logs "patch of
// {name} not used ({why}); fetching its record". On any end but Built, folder is left
// for the caller.
[[nodiscard]] FolderBuild build_release_folder(const HttpClient& client, const std::string& url,
                                               const FileIndex& index, const PackageFile& package,
                                               const std::vector<std::filesystem::path>& bases,
                                               const std::filesystem::path& folder,
                                               const std::filesystem::path& packages, const Timing& timing,
                                               ProgressState& progress, const ReleasePatches* patches = nullptr);

// For a verified manifest whose release goes under root: when
// the state names an installed release to build on (difference_base) and the manifest
// lists a file index, downloads the index (at most MAX_FILE_INDEX_SIZE, its size and
// SHA-256 as listed), reads it, and builds app-{version}.unpacking by difference,
// fetching ranges from package_url one at a time through the download attempts (stall
// watch, cancel, progress; up to DOWNLOAD_ATTEMPTS each, resuming a cut-off range).
// A ranged answer must be 206 with the asked Content-Range; a 200 answer is written as
// the whole package's partial file in the root's packages folder, where
// download_package goes on with it.
// Uses the manifest's patches (fetch_release_patches) when it lists them.
// Logs "{version} fetched by difference: {n} of {total} files, {x} of {y} MB" on
// success ("..., {p} patched, {x} of {y} MB" when patches made files), and "differential update of {version} failed ({reason}); fetching the whole
// package" when it falls back after trying. Without a base or an index it falls back
// silently.
[[nodiscard]] DifferenceOutcome fetch_by_difference(const HttpClient& client, std::string_view server_base,
                                                    std::string_view channel, const Manifest& manifest,
                                                    const std::filesystem::path& root, const Timing& timing,
                                                    ProgressState& progress);

}  // namespace kestrove
