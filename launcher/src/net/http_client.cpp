/*
 * Sends GET requests through WinHTTP and hands each answer back as an object from which the body
 * is read in pieces. make_http_client opens one session with the proxy choice; http_get builds a
 * connection and request on it, waits for the answer's head and records the status, the promised
 * length and a deadline for the body. HttpAnswer::read then uses the last two to tell a finished
 * body from a cut-off or late one, and read_all is a loop over it. Time limits are turned into
 * deadlines, and the time left is given to WinHTTP again before the steps that wait.
 */
#include "net/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "base/text.hpp"
#include "net/proxy_variables.hpp"
#include "net/winhttp_error.hpp"
#include "store/generation.hpp"

namespace kestrove {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Kind = NetError::Kind;

// A limit as WinHTTP takes it: whole milliseconds, at least 1 (0 would mean none).
int limit_ms(milliseconds limit) {
    // A limit that has run out, such as 0 or -5, becomes 1 millisecond, so it cannot switch the
    // timeout off. The upper end is the largest value an int holds.
    const auto count = std::clamp<milliseconds::rep>(limit.count(), 1, 0x7fffffff);
    return static_cast<int>(count);
}

// The result is negative once the deadline has passed. The cast cuts towards zero, so less than a
// millisecond left gives 0, which the checks for expiry also treat as too late.
milliseconds left_until(Clock::time_point deadline) {
    return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
}

bool set_dword_option(HINTERNET handle, DWORD option, DWORD value) {
    return ::WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

// Null means that no session could be opened, and the caller then asks for the system's last
// error. The System kind leaves the switch and tries the two access types below in turn.
HINTERNET open_session(const std::wstring& agent, const ProxySettings& proxy) {
    switch (proxy.kind) {
        case ProxySettings::Kind::Named: {
            const std::wstring proxies = to_wide(proxy.proxies);
            const std::wstring bypass = to_wide(proxy.bypass);
            return ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxies.c_str(),
                                 bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
        }
        case ProxySettings::Kind::Direct:
            return ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
        case ProxySettings::Kind::System:
            break;
    }
    // Automatic proxy (WinHTTP's own detection, Windows 8.1 and later); where that access
    // type is unknown, the default proxy configuration.
    HINTERNET session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return session;
}

// Makes the request stand alone: no cookie is kept or sent, and no challenge of the
// server or a proxy is answered, neither with the user's Windows log-on (automatic
// log-on policy high) nor otherwise; a 401 or 407 reaches the caller as its status.
bool stand_alone(HINTERNET request) {
    // Both options have to be in place before the request is sent. If either cannot be set,
    // http_get fails and does not send the request without them.
    return set_dword_option(request, WINHTTP_OPTION_DISABLE_FEATURE,
                            WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION) &&
           set_dword_option(request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
}

// The answer's Content-Length; none when it has none (a chunked or close-delimited body).
std::optional<std::uint64_t> content_length(HINTERNET request) {
    wchar_t text[32];
    DWORD size = 0;
    // This asks only whether the header exists. With no buffer given, a header that is there makes
    // the call fail for lack of room, so "header not found" is the one error that lets the length
    // be used.
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                              WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) ||
        ::GetLastError() != ERROR_WINHTTP_HEADER_NOT_FOUND) {
        return std::nullopt;  // a transfer coding decides where the body ends, not the length
    }
    // The query above may have changed size, so it is set again. It counts bytes, not characters,
    // both going in and coming back, hence the division below.
    size = sizeof text;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    const std::wstring_view digits(text, size / sizeof(wchar_t));
    // Nineteen digits are at most 9,999,999,999,999,999,999, which fits in 64 bits, so the sum
    // below cannot overflow. A longer number counts as no length at all.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

}  // namespace

// Statuses other than these two give nothing and stay for the caller to judge. receive_package
// asks here first, so that a log-on demand gets its own message and not the general one for a
// failed fetch.
std::optional<NetError> log_on_refusal(unsigned status) {
    if (status != 401 && status != 407) return std::nullopt;
    return NetError::http_status(status, std::string(status == 401 ? "the server" : "the proxy") +
                                             " asks for a log-on, which this app does not give");
}

NetError not_reached(const NetError& request_error) {
    return request_error.described("the server could not be reached (", ")");
}

std::string user_agent() { return "Kestrove-launcher/" + std::to_string(LAUNCHER_GENERATION); }

// The connect limit travels in the client and is applied by http_get to each request; the session
// is opened without it. Copies of the client share the one session handle.
Result<HttpClient, NetError> make_http_client(const Timing& timing) {
    const HINTERNET session =
        open_session(to_wide(user_agent()), proxy_settings(proxy_variables_from_environment()));
    if (session == nullptr) return fail(last_winhttp_error(Kind::Other));
    auto owned = std::make_shared<const InternetHandle>(session);
    return HttpClient{std::move(owned), timing.connect_limit};
}

Result<HttpAnswer, NetError> http_get(const HttpClient& client, std::string_view url, std::string_view extra_header,
                                      const RequestLimits& limits) {
    // This reads the system's last error when it is called, so it has to follow the failing call
    // directly, with no other system call between them.
    const auto failed = [] { return fail(last_winhttp_error(Kind::Unreachable)); };
    // The clock starts before the address is taken apart, so the head limit covers everything up
    // to the answer's head.
    const Clock::time_point start = Clock::now();
    const std::wstring wide_url = to_wide(url);

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into wide_url and not to
    // copy. The parts are not null-terminated, so they are copied below by pointer and length
    // while wide_url is still alive.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        return failed();
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query is split off from the path and has to be joined on again: "/a/b?x=1" comes back as
    // "/a/b" and "?x=1".
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    HttpAnswer answer;
    // The answer keeps its own share of the session, so it can still be read after the client it
    // came from is gone.
    answer.session_ = client.session;
    answer.connection_.reset(::WinHttpConnect(client.session->get(), host.c_str(), parts.nPort, 0));
    if (!answer.connection_) return failed();
    answer.request_.reset(::WinHttpOpenRequest(answer.connection_.get(), L"GET", object.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               secure ? WINHTTP_FLAG_SECURE : 0));
    if (!answer.request_) return failed();
    HINTERNET request = answer.request_.get();
    if (!stand_alone(request)) return failed();

    // Without a head limit nothing but the connect limit bounds the request (0 is
    // WinHTTP's "no limit"); with one, every step gets what is left of it.
    const int connect = limit_ms(client.connect_limit);
    const bool head_limited = limits.head.count() > 0;
    const Clock::time_point head_deadline = start + limits.head;
    if (head_limited) {
        // With a head limit of 10 seconds of which 2 are gone, left is 8,000; a connect limit of
        // 15 seconds is then cut to 8,000 as well, while a shorter one stands.
        const int left = limit_ms(left_until(head_deadline));
        if (!::WinHttpSetTimeouts(request, left, std::min(connect, left), left, left) ||
            !set_dword_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left))) {
            return failed();
        }
    } else if (!::WinHttpSetTimeouts(request, 0, connect, 0, 0)) {
        return failed();
    }

    const std::wstring header = to_wide(extra_header);
    // The length -1 tells WinHTTP to measure the null-terminated header text itself.
    if (!::WinHttpSendRequest(request, header.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header.c_str(),
                              header.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return failed();
    }
    // Connecting and sending have used up part of the limit, and the timeouts set earlier do not
    // shrink by themselves. If 4 of 10 seconds are gone, the wait for the answer gets 6,000
    // milliseconds and not the earlier figure.
    if (head_limited) {
        const milliseconds left = left_until(head_deadline);
        if (left.count() <= 0) return fail(winhttp_error(Kind::TimedOut, ERROR_WINHTTP_TIMEOUT));
        const DWORD value = static_cast<DWORD>(limit_ms(left));
        if (!set_dword_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, value) ||
            !set_dword_option(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, value)) {
            return failed();
        }
    }
    if (!::WinHttpReceiveResponse(request, nullptr)) return failed();

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return failed();
    }
    answer.status_ = status;
    // Answers with status 204 or 304 have no body, even if a length is stated. Keeping that length
    // would make read take their immediate end for a cut-off.
    if (status != 204 && status != 304) answer.body_left_ = content_length(request);
    // The body's time is counted from the arrival of the head, separately from the head limit.
    if (limits.body.count() > 0) answer.body_deadline_ = Clock::now() + limits.body;
    return answer;
}

// Gives up to size bytes, or 0 at the end of the body. The deadline spans all calls together:
// WinHTTP's receive timeout applies to a single wait, so a slow trickle would outlast it if the
// remaining time were not set before each read.
Result<std::size_t, NetError> HttpAnswer::read(char* buffer, std::size_t size) {
    if (body_deadline_) {
        const milliseconds left = left_until(*body_deadline_);
        if (left.count() <= 0) return fail(winhttp_error(Kind::TimedOut, ERROR_WINHTTP_TIMEOUT));
        if (!set_dword_option(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(limit_ms(left)))) {
            return fail(last_winhttp_error(Kind::CutOff));
        }
    }
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 0x7fffffff));
    DWORD got = 0;
    if (!::WinHttpReadData(request_.get(), buffer, wanted, &got)) return fail(last_winhttp_error(Kind::CutOff));
    // With 1,000 bytes promised and 600 received, 400 are left, so a read of 0 bytes is a cut-off.
    // Without a promised length, 0 simply ends the body. The subtraction is capped so that surplus
    // bytes cannot wrap the count round.
    if (body_left_) {
        // A connection that closes before the promised length is a cut-off, not the
        // end of the body (some WinHTTP implementations report it as a clean end).
        if (got == 0 && *body_left_ > 0) return fail(winhttp_error(Kind::CutOff, ERROR_WINHTTP_CONNECTION_ERROR));
        *body_left_ -= std::min<std::uint64_t>(got, *body_left_);
    }
    return static_cast<std::size_t>(got);
}

Result<std::string, NetError> HttpAnswer::read_all(std::size_t limit) {
    const auto too_large = [] { return fail(NetError::of(Kind::TooLarge, "the server's answer is too large")); };
    // A promised length above the limit is refused before any of the body is read.
    if (body_left_ && *body_left_ > limit) return too_large();
    std::string body;
    std::string chunk(65536, '\0');
    for (;;) {
        Result<std::size_t, NetError> got = read(chunk.data(), chunk.size());
        if (!got) return fail(std::move(got).error());
        if (*got == 0) return body;
        // The body never exceeds the limit, so this subtraction cannot wrap. With a limit of 100
        // and 90 bytes held, a piece of 10 is accepted and one of 11 is refused.
        if (*got > limit - body.size()) return too_large();
        body.append(chunk.data(), *got);
    }
}

// Gives nothing both when the header is absent and when it does not fit the buffer, so a caller
// cannot tell the two apart.
std::optional<std::string> HttpAnswer::content_range() const {
    wchar_t text[128];
    DWORD size = sizeof text;
    if (!::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    std::string out;
    for (const wchar_t c : std::wstring_view(text, size / sizeof(wchar_t))) {
        // Characters outside ASCII become '?', which keeps one byte for each character and cannot
        // be mistaken for a digit or separator.
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace kestrove
