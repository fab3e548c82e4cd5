#include "net/release_query.hpp"

#include <utility>

#include "base/text.hpp"
#include "net/http_client.hpp"

namespace kestrove {
namespace {

// The release store's refusal, with what the server wrote in the envelope (its key
// name) cut and escaped as shown_text does.
NetError refusal(UpdateError error) {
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
    if (std::optional<NetError> refused = log_on_refusal(answer->status())) return fail(std::move(*refused));
    if (answer->status() < 200 || answer->status() > 299) {
        return fail(NetError::http_status(answer->status(), "the server has no release to install"));
    }
    Result<std::string, NetError> body = answer->read_all(MAX_ENVELOPE_SIZE);
    if (!body && body.error().kind == NetError::Kind::TooLarge) return fail(std::move(body).error());
    if (!body) return fail(body.error().described(unreadable));
    Result<Release, std::string> release = parse_release(*body);
    if (!release) return fail(NetError::of(NetError::Kind::BadAnswer, std::string(unreadable) + release.error()));
    Result<Manifest, UpdateError> manifest = verify_release(*release, keys, channel);
    if (!manifest) return fail(refusal(std::move(manifest).error()));
    return VerifiedRelease{std::move(release).value(), std::move(manifest).value()};
}

Result<AskedRelease, NetError> ask_release(std::string_view server, std::string_view channel,
                                           const std::vector<TrustedKey>& keys, const Timing& timing) {
    std::string base = server_base(server);
    Result<HttpClient, NetError> client = make_http_client(timing);
    if (!client) return fail(client.error());
    Result<VerifiedRelease, NetError> verified = query_release(*client, base, channel, keys, timing);
    if (!verified) return fail(verified.error());
    return AskedRelease{std::move(client).value(), std::move(base), std::move(verified).value()};
}

std::string server_base(std::string_view server) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return std::string(server);
}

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

}  // namespace kestrove
