#pragma once
// The package download: the release's full package into the packages folder, through
// a partial file that survives failures, cancels and restarts and is resumed from its size.

#include <filesystem>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "formats/manifest.hpp"
#include "net/net_error.hpp"
#include "net/progress_state.hpp"
#include "base/result.hpp"
#include "common/timing.hpp"
#include "store/layout.hpp"

namespace kestrove {

// Attempts per download_package call.
inline constexpr int DOWNLOAD_ATTEMPTS = 4;

// Brings entry's package (name and size are used) from url into packages/name: up to
// DOWNLOAD_ATTEMPTS attempts, each resuming from the partial file's size, with
// pause_after_attempt between them (the log line "download cut off ({error});
// continuing" and a pause of n × timing.pause_unit after failed attempt n). A partial
// file as long as the size or longer is taken as complete without any request. Writes
// progress (total, received, phase Downloading before each attempt; Installing at the
// end). Returns the complete package's path, or the error of the last attempt (at once
// when the user has cancelled), or LocalFile when the folder cannot be made or the
// partial file not renamed. The partial file is kept on failure.
[[nodiscard]] Result<std::filesystem::path, NetError> download_package(
    const HttpClient& client, const std::string& url, const std::filesystem::path& packages, const PackageFile& entry,
    const Timing& timing, ProgressState& progress);

// The same, with progress that nobody watches (the everyday start's downloads).
[[nodiscard]] Result<std::filesystem::path, NetError> download_package(
    const HttpClient& client, const std::string& url, const std::filesystem::path& packages, const PackageFile& entry,
    const Timing& timing = product_timing());

}  // namespace kestrove
