#pragma once
// The release query: ask the update server for the newest release of a channel and
// verify its answer with the release store; the URLs of the update tree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "base/result.hpp"
#include "common/timing.hpp"
#include "store/verify.hpp"

namespace kestrove {

// The platform segment of both request paths is PLATFORM (verify.hpp).
// The fixed path after the server's base URL.
inline constexpr std::string_view API_PATH = "/api/v1/updates/";

// The server's release with the manifest that verify_release read from it.
struct VerifiedRelease {
    Release release;
    Manifest manifest;
};

// Sends the release query of the channel and verifies the answer with keys. Nothing is
// written. Fails with the request's not_reached, the log-on refusal, HttpStatus "the
// server has no release to install (HTTP {status})" for a status outside 2xx, TooLarge
// "the server's answer is too large", "the server's answer could not be read: {why}"
// (BadAnswer, or the read failure's kind), or Refused "the release was refused:
// {refusal}" with the release store's error.
[[nodiscard]] Result<VerifiedRelease, NetError> query_release(const HttpClient& client, std::string_view base,
                                                              std::string_view channel,
                                                              const std::vector<TrustedKey>& keys,
                                                              const Timing& timing);

// A release query asked: the client it went through (for the fetches that follow), the
// server's base URL (server_base) and the verified release.
struct AskedRelease {
    HttpClient client;
    std::string base;
    VerifiedRelease verified;
};

// Makes the client (make_http_client) and sends it the release query of the channel
// at server, verified with keys (query_release). Fails with the first failure of the
// two, as they give it. Nothing is written.
[[nodiscard]] Result<AskedRelease, NetError> ask_release(std::string_view server, std::string_view channel,
                                                         const std::vector<TrustedKey>& keys, const Timing& timing);

// The server URL without any trailing "/"; nothing else of it is changed.
std::string server_base(std::string_view server);
// base + "/api/v1/updates/windows-x64/" + channel, the channel inserted as it is.
std::string release_query_url(std::string_view base, std::string_view channel);
// The release query's URL + "/" + version + "/" + name, inserted as they are.
std::string package_url(std::string_view base, std::string_view channel, std::string_view version,
                        std::string_view name);

}  // namespace kestrove
