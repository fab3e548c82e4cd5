#pragma once
// The launcher's one HTTP client: a WinHTTP session with the launcher's user agent,
// the 10-second connect limit and the proxy choice, shared by the calling thread and
// the download workers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/internet_handle.hpp"
#include "net/net_error.hpp"
#include "base/result.hpp"
#include "common/timing.hpp"

namespace kestrove {

// "Kestrove-launcher/{LAUNCHER_GENERATION}": the user agent of every request.
std::string user_agent();

// The client. Copies share the one session; the session is closed when the last
// copy (or answer made with it) goes away, so a download worker that outlives the
// call that made the client keeps the session usable.
struct HttpClient {
    std::shared_ptr<const InternetHandle> session;
    std::chrono::milliseconds connect_limit{};  // for every connection
};

// For an answer that asks for a log-on, which this client never gives: HttpStatus
// "the server asks for a log-on, which this app does not give (HTTP 401)" (407: "the
// proxy asks ..."); none for every other status.
std::optional<NetError> log_on_refusal(unsigned status);

// http_get's failure as the update client reports it: the same error, its text in
// "the server could not be reached ({text})".
NetError not_reached(const NetError& request_error);

// Opens the session: the proxy that the conventional proxy variables name when they
// are set (see proxy_settings), otherwise the system's proxy configuration (automatic
// proxy detection where Windows has it); no overall time limit. https is validated by WinHTTP against
// the system's trusted roots; plain http is accepted too. Fails with the WinHTTP error
// (Other).
[[nodiscard]] Result<HttpClient, NetError> make_http_client(const Timing& timing = product_timing());

// Time limits of one request; zero means none.
struct RequestLimits {
    std::chrono::milliseconds head{0};  // from the start until the answer head has arrived
    std::chrono::milliseconds body{0};  // for reading the whole body
};

// An answer whose head has arrived. It owns its request and keeps a share of the
// session. Move-only; used by one thread at a time.
class HttpAnswer {
public:
    // The status code (for example 200, 206, 404).
    unsigned status() const { return status_; }
    // Reads up to size bytes of the body into buffer: the count read, 0 when the body
    // has ended cleanly, or the WinHTTP error of the failure: CutOff (a connection
    // closed before the answer's Content-Length was complete too, as "terminated
    // abnormally"), or TimedOut when the body's limit has passed.
    [[nodiscard]] Result<std::size_t, NetError> read(char* buffer, std::size_t size);
    // The whole remaining body, or the first read failure, or TooLarge "the server's
    // answer is too large" as soon as the Content-Length or the bytes read pass limit
    // (nothing more is read then; memory stays within limit and one read).
    [[nodiscard]] Result<std::string, NetError> read_all(std::size_t limit);
    // The answer's Content-Range header as sent (ASCII), none when it has none.
    std::optional<std::string> content_range() const;

private:
    friend Result<HttpAnswer, NetError> http_get(const HttpClient&, std::string_view, std::string_view,
                                                 const RequestLimits&);
    HttpAnswer() = default;

    // Declared in this order so that the request closes first and the session last.
    std::shared_ptr<const InternetHandle> session_;
    InternetHandle connection_;
    InternetHandle request_;
    unsigned status_ = 0;
    std::optional<std::chrono::steady_clock::time_point> body_deadline_;
    std::optional<std::uint64_t> body_left_;  // what Content-Length still promises

};

// Sends GET url with the client's user agent, one extra header line when
// extra_header is not empty (for example "Range: bytes=5000-"), and waits for the
// answer head within the limits. Redirects are followed as WinHTTP follows them. The
// request stands alone: no cookie is kept or sent and no log-on challenge (401, 407)
// is answered, with the user's Windows credentials or any other; it comes back as the
// answer's status.
// Fails with the WinHTTP error: TimedOut when a limit passed, Unreachable for every
// other (a malformed URL included); the text never contains the URL.
[[nodiscard]] Result<HttpAnswer, NetError> http_get(const HttpClient& client, std::string_view url,
                                                    std::string_view extra_header, const RequestLimits& limits);

}  // namespace kestrove
