/*
 * Asks an update server for a channel's release, verifies the answer before anything in its
 * manifest is used, and fetches the package. Both entry points trim the server URL, make one HTTP
 * client for query and download alike, and run query_release and then download_release. The
 * everyday check puts its decision against the saved state between the two, while setup and repair
 * go straight on. A failed query or package download ends the exchange and is handed back as the
 * result.
 */
#include "net/update_check.hpp"

#include <utility>

#include "base/text.hpp"
#include "net/differential_fetch.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"

namespace kestrove {
namespace {

// The release store's refusal, with what the server wrote in the envelope (its key
// name) cut and escaped as shown_text does.
NetError refusal(UpdateError error) {
    // The text is replaced before the error is wrapped, so the refusal's message is built from the
    // shortened form. Other kinds keep their text as it came.
    if (error.kind == UpdateError::Kind::UntrustedKey) error.text = shown_text(error.text);
    return NetError::refused(std::move(error));
}

}  // namespace

Result<VerifiedRelease, NetError> query_release(const HttpClient& client, std::string_view base,
                                                std::string_view channel, const std::vector<TrustedKey>& keys,
                                                const Timing& timing) {
    constexpr std::string_view unreadable = "the server's answer could not be read: ";
    Result<HttpAnswer, NetError> answer = http_get(client, release_query_url(base, channel), "",
                                                   RequestLimits{timing.query_head_limit, timing.query_body_limit});
    if (!answer) return fail(not_reached(answer.error()));
    // Asked before the range test below, which would otherwise give a log-on refusal outside 2xx
    // the general message.
    if (std::optional<NetError> refused = log_on_refusal(answer->status())) return fail(std::move(*refused));
    // 204 passes and fails later if its body cannot be parsed; 304 and 404 end here without their
    // body being read.
    if (answer->status() < 200 || answer->status() > 299) {
        return fail(NetError::http_status(answer->status(), "the server has no release to install"));
    }
    Result<std::string, NetError> body = answer->read_all(MAX_ENVELOPE_SIZE);
    // TooLarge goes up unchanged because its own text already says what is wrong; other read
    // failures get the prefix.
    if (!body && body.error().kind == NetError::Kind::TooLarge) return fail(std::move(body).error());
    if (!body) return fail(body.error().described(unreadable));
    Result<Release, std::string> release = parse_release(*body);
    if (!release) return fail(NetError::of(NetError::Kind::BadAnswer, std::string(unreadable) + release.error()));
    // parse_release gives just the envelope. The manifest comes from verify_release, so no
    // version, sequence or package name is used before this succeeds.
    Result<Manifest, UpdateError> manifest = verify_release(*release, keys, channel);
    if (!manifest) return fail(refusal(std::move(manifest).error()));
    return VerifiedRelease{std::move(release).value(), std::move(manifest).value()};
}

namespace {

// Downloads the verified release's full package.
Result<DownloadedRelease, NetError> download_release(const HttpClient& client, std::string_view base,
                                                     std::string_view channel, VerifiedRelease verified,
                                                     const std::filesystem::path& packages, const Timing& timing,
                                                     ProgressState& progress) {
    const std::optional<PackageFile> package = full_package(verified.manifest);
    if (!package) {  // verify_release has made sure of one
        return fail(NetError::refused(UpdateError::unreadable_manifest("no usable version or package")));
    }
    // Fetched by difference when an installed release and the index allow it.
    DifferenceOutcome difference =
        fetch_by_difference(client, base, channel, verified.manifest, packages, timing, progress);
    // A cancel has to end the fetch here: falling through would start the full download that was
    // just called off.
    if (difference.kind == DifferenceOutcome::Kind::Cancelled) return fail(std::move(difference.error));
    if (difference.kind == DifferenceOutcome::Kind::Unpacked) {
        // No package file exists on this path, so the empty path goes together with unpacked =
        // true; the installer must look at the flag first.
        return DownloadedRelease{std::move(verified.release), {}, true};
    }
    // Reached for every other outcome of the difference, so a release that cannot be fetched that
    // way still arrives as its full package.
    Result<std::filesystem::path, NetError> path =
        download_package(client, package_url(base, channel, verified.manifest.version, package->name), packages,
                         *package, timing, progress);
    if (!path) return fail(path.error());
    return DownloadedRelease{std::move(verified.release), std::move(path).value(), false};
}

}  // namespace

// API_PATH begins with a slash, so one left on the base would be doubled: "host//" becomes "host".
// A server of slashes alone becomes empty.
std::string server_base(std::string_view server) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return std::string(server);
}

// Expects a base that server_base has trimmed. "host" and "beta" give
// "host/api/v1/updates/windows-x64/beta"; nothing is escaped.
std::string release_query_url(std::string_view base, std::string_view channel) {
    std::string url(base);
    url += API_PATH;
    url += PLATFORM;
    url += '/';
    url += channel;
    return url;
}

std::string package_url(std::string_view base, std::string_view channel, std::string_view version,
                        std::string_view name) {
    std::string url = release_query_url(base, channel);
    url += '/';
    url += version;
    url += '/';
    url += name;
    return url;
}

UpdateCheck check_for_update(std::string_view server, std::string_view channel, const std::filesystem::path& packages,
                             const std::vector<TrustedKey>& keys, const State& state, const Version& in_use,
                             const Timing& timing) {
    const std::string base = server_base(server);
    Result<HttpClient, NetError> client = make_http_client(timing);
    if (!client) return UpdateCheck::failed(client.error());
    Result<VerifiedRelease, NetError> verified = query_release(*client, base, channel, keys, timing);
    if (!verified) return UpdateCheck::failed(verified.error());

    // An equal sequence goes on: with 7 accepted, 6 stops here, while 7 is left to is_acceptable.
    if (verified->manifest.sequence < accepted_sequence(state, channel)) return UpdateCheck::no_update();
    if (!is_acceptable(verified->manifest, in_use, state)) return UpdateCheck::no_update();

    // Local to this call, so the caller can neither show nor cancel the download.
    ProgressState unwatched;
    // verified is moved from here, so both decisions above must read its manifest first.
    Result<DownloadedRelease, NetError> downloaded =
        download_release(*client, base, channel, std::move(verified).value(), packages, timing, unwatched);
    if (!downloaded) return UpdateCheck::failed(downloaded.error());
    return UpdateCheck::downloaded_release(std::move(downloaded).value());
}

Result<DownloadedRelease, NetError> fetch_latest_release(std::string_view server, std::string_view channel,
                                                         const std::filesystem::path& packages, const Timing& timing) {
    ProgressState unwatched;
    return fetch_latest_release(server, channel, packages, timing, unwatched);
}

// Takes no state and compares no versions, so a release equal to or older than the installed one
// is downloaded too, which a repair needs.
Result<DownloadedRelease, NetError> fetch_latest_release(std::string_view server, std::string_view channel,
                                                         const std::filesystem::path& packages, const Timing& timing,
                                                         ProgressState& progress) {
    const std::string base = server_base(server);
    Result<HttpClient, NetError> client = make_http_client(timing);
    if (!client) return fail(client.error());
    // The lambda keeps the key list alive just for the query; the download after it needs no keys.
    Result<VerifiedRelease, NetError> verified = [&] {
        const std::vector<TrustedKey> keys = trusted_keys();
        return query_release(*client, base, channel, keys, timing);
    }();
    if (!verified) return fail(verified.error());
    return download_release(*client, base, channel, std::move(verified).value(), packages, timing, progress);
}

}  // namespace kestrove
