#pragma once
// The conversation with the update server: ask for the newest release of a channel,
// verify it with the release store, decide, and download its package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "net/progress_state.hpp"
#include "base/result.hpp"
#include "store/state.hpp"
#include "common/timing.hpp"
#include "store/verify.hpp"
#include "base/version.hpp"

namespace kestrove {

// The platform segment of both request paths is PLATFORM (verify.hpp).
// The fixed path after the server's base URL.
inline constexpr std::string_view API_PATH = "/api/v1/updates/";

// A verified release whose package is complete in the packages folder. The caller owns
// it and removes the package file after its install attempt.
struct DownloadedRelease {
    Release release;                     // the envelope exactly as the server sent it
    std::filesystem::path package_path;  // packages folder / the full package's name
    // True when the release was fetched by difference: its folder app-{version}.unpacking
    // is complete and package_path is empty (see install_downloaded_release).
    bool unpacked = false;
};

// What check_for_update found: nothing to install (nothing was written), a failure,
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

// The server's release with the manifest that verify_release read from it.
struct VerifiedRelease {
    Release release;
    Manifest manifest;
};

// Sends the release query of the channel and verifies the answer with keys. Nothing is
// written. Fails as check_for_update's query does.
[[nodiscard]] Result<VerifiedRelease, NetError> query_release(const HttpClient& client, std::string_view base,
                                                              std::string_view channel,
                                                              const std::vector<TrustedKey>& keys,
                                                              const Timing& timing);

// The server URL without any trailing "/"; nothing else of it is changed.
std::string server_base(std::string_view server);
// base + "/api/v1/updates/windows-x64/" + channel, the channel inserted as it is.
std::string release_query_url(std::string_view base, std::string_view channel);
// The release query's URL + "/" + version + "/" + name, inserted as they are.
std::string package_url(std::string_view base, std::string_view channel, std::string_view version,
                        std::string_view name);

// For the everyday start: asks the server for the channel's release, verifies it with
// keys, and gives NoUpdate when its sequence is below the one the state accepted for
// the channel or when it may not replace in_use (is_acceptable); otherwise downloads
// its full package into packages. Failed carries the first failure: the query's
// (not_reached of the request's, the log-on refusal, HttpStatus "the server has no
// release to install (HTTP {status})" for a status outside 2xx, TooLarge "the server's
// answer is too large", "the server's answer could not be read: {why}" (BadAnswer, or
// the read failure's kind), Refused "the release was refused: {refusal}" with the
// release store's error), the fetch by difference's cancel, or download_package's.
[[nodiscard]] UpdateCheck check_for_update(std::string_view server, std::string_view channel,
                                           const std::filesystem::path& packages,
                                           const std::vector<TrustedKey>& keys, const State& state,
                                           const Version& in_use, const Timing& timing = product_timing());

// For setup and repair: the same exchange with the build's trusted keys and without
// the decision: the channel's verified release is always downloaded. Returns it, or
// the first failure, as check_for_update gives it.
[[nodiscard]] Result<DownloadedRelease, NetError> fetch_latest_release(std::string_view server,
                                                                       std::string_view channel,
                                                                       const std::filesystem::path& packages,
                                                                       const Timing& timing = product_timing());
// The same, writing the download's progress into progress (which the caller's window
// may show and cancel).
[[nodiscard]] Result<DownloadedRelease, NetError> fetch_latest_release(std::string_view server,
                                                                       std::string_view channel,
                                                                       const std::filesystem::path& packages,
                                                                       const Timing& timing,
                                                                       ProgressState& progress);

}  // namespace kestrove
