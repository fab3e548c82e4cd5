/*
 * Carries a channel's release from the server's answer to files under the root. ask_release asks
 * the server and verifies the release, a decision follows, and download_release gets the files, by
 * difference or as the whole package. The update check and the setup and repair path share that
 * last step but decide differently: the check reports a release that may not replace the running
 * one as no update, while the other path compares only when given a version in use, and refuses
 * with an error.
 */
#include "flows/release_fetch.hpp"

#include <utility>

#include "flows/differential_fetch.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"
#include "store/layout.hpp"

namespace kestrove {
namespace {

// Downloads the verified release's full package.
Result<DownloadedRelease, NetError> download_release(const HttpClient& client, std::string_view base,
                                                     std::string_view channel, VerifiedRelease verified,
                                                     const std::filesystem::path& root, const Timing& timing,
                                                     ProgressState& progress) {
    // Looked up before the difference is tried, so a manifest without a full package is refused
    // even where the difference alone would have been enough.
    const std::optional<PackageFile> package = full_package(verified.manifest);
    if (!package) {  // verify_release has made sure of one
        return fail(NetError::refused(UpdateError::unreadable_manifest("no usable version or package")));
    }
    // Fetched by difference when an installed release and the index allow it.
    DifferenceOutcome difference = fetch_by_difference(client, base, channel, verified.manifest, root, timing, progress);
    // A cancel has to end here, or the whole package would start downloading after it. An outcome
    // that is neither Cancelled nor Unpacked is no error: it falls through to the whole package.
    if (difference.kind == DifferenceOutcome::Kind::Cancelled) return fail(std::move(difference.error));
    if (difference.kind == DifferenceOutcome::Kind::Unpacked) {
        return DownloadedRelease{std::move(verified.release), {}, true};
    }
    Result<std::filesystem::path, NetError> path =
        download_package(client, package_url(base, channel, verified.manifest.version, package->name),
                         packages_dir(root), *package, timing, progress);
    if (!path) return fail(path.error());
    return DownloadedRelease{std::move(verified.release), std::move(path).value(), false};
}

}  // namespace

UpdateCheck check_and_download_update(std::string_view server, std::string_view channel,
                                      const std::filesystem::path& root, const std::vector<TrustedKey>& keys,
                                      const State& state, const Version& in_use, const Timing& timing) {
    Result<AskedRelease, NetError> asked = ask_release(server, channel, keys, timing);
    if (!asked) return UpdateCheck::failed(asked.error());
    if (!may_replace(asked->verified.manifest, channel, in_use, state)) return UpdateCheck::no_update();

    ProgressState unwatched;
    // Only verified is moved out of asked. The client and the base address are still used during
    // the call, so asked has to live until it returns.
    Result<DownloadedRelease, NetError> downloaded = download_release(
        asked->client, asked->base, channel, std::move(asked->verified), root, timing, unwatched);
    if (!downloaded) return UpdateCheck::failed(downloaded.error());
    return UpdateCheck::downloaded_release(std::move(downloaded).value());
}

Result<DownloadedRelease, NetError> fetch_latest_release(std::string_view server, std::string_view channel,
                                                         const std::filesystem::path& root, const Timing& timing) {
    // Nothing else holds this object, so no window can cancel the fetch through it. in_use stays
    // empty, which skips the comparison below.
    ProgressState unwatched;
    return fetch_latest_release(server, channel, root, timing, unwatched);
}

Result<DownloadedRelease, NetError> fetch_latest_release(std::string_view server, std::string_view channel,
                                                         const std::filesystem::path& root, const Timing& timing,
                                                         ProgressState& progress, const std::optional<Version>& in_use) {
    Result<AskedRelease, NetError> asked = ask_release(server, channel, trusted_keys(), timing);
    if (!asked) return fail(asked.error());
    // The state is read after the server has answered, so what another launcher recorded during
    // the request still counts.
    if (in_use && !is_acceptable(asked->verified.manifest, *in_use, read_state(root))) {
        return fail(NetError::refused(UpdateError::not_newer()));
    }
    return download_release(asked->client, asked->base, channel, std::move(asked->verified), root, timing, progress);
}

}  // namespace kestrove
