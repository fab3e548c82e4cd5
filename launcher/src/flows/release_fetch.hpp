#pragma once
// Getting a release onto the disk: ask the server (release_query), decide whether the
// release may replace what runs, and fetch it, by difference where the installed
// release allows it, else as the whole package.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "common/timing.hpp"
#include "net/net_error.hpp"
#include "net/progress_state.hpp"
#include "net/release_query.hpp"
#include "store/state.hpp"
#include "store/verify.hpp"

namespace kestrove {

// A verified release whose package is complete in the packages folder. The caller owns
// it and removes the package file after its install attempt.
struct DownloadedRelease {
    Release release;                     // the envelope exactly as the server sent it
    std::filesystem::path package_path;  // the root's packages folder / the full package's name
    // True when the release was fetched by difference: its folder app-{version}.unpacking
    // is complete and package_path is empty (see install_downloaded_release).
    bool unpacked = false;
};

// What check_and_download_update found: nothing to install (nothing was written), a failure,
// or a downloaded release.
struct UpdateCheck {
    enum class Kind { NoUpdate, Failed, Downloaded };
    Kind kind = Kind::NoUpdate;
    NetError error;                               // Failed
    std::optional<DownloadedRelease> downloaded;  // Downloaded

    static UpdateCheck no_update() { return {}; }
    static UpdateCheck failed(NetError error) { return {Kind::Failed, std::move(error), std::nullopt}; }
    static UpdateCheck downloaded_release(DownloadedRelease release) {
        return {Kind::Downloaded, {}, std::move(release)};
    }
};

// For the everyday start: asks the server for the channel's release, verifies it with
// keys, and gives NoUpdate when its sequence is below the one the state accepted for
// the channel or when it may not replace in_use (may_replace); otherwise downloads
// its full package into the root's packages folder, or builds its folder under the
// root by difference (fetch_by_difference). Failed carries the first failure: query_release's,
// the fetch by difference's cancel, or download_package's.
[[nodiscard]] UpdateCheck check_and_download_update(std::string_view server, std::string_view channel,
                                                    const std::filesystem::path& root,
                                                    const std::vector<TrustedKey>& keys, const State& state,
                                                    const Version& in_use, const Timing& timing = product_timing());

// For setup and repair: the same exchange with the build's trusted keys and without
// the decision: the channel's verified release is always downloaded. Returns it, or
// the first failure, as check_and_download_update gives it.
[[nodiscard]] Result<DownloadedRelease, NetError> fetch_latest_release(std::string_view server,
                                                                       std::string_view channel,
                                                                       const std::filesystem::path& root,
                                                                       const Timing& timing = product_timing());
// The same, writing the download's progress into progress (which the caller's window
// may show and cancel). With in_use, a release that may not replace it (is_acceptable,
// with the state as it is now) is not downloaded: Refused with NotNewer.
[[nodiscard]] Result<DownloadedRelease, NetError> fetch_latest_release(
    std::string_view server, std::string_view channel, const std::filesystem::path& root, const Timing& timing,
    ProgressState& progress, const std::optional<Version>& in_use = std::nullopt);

}  // namespace kestrove
