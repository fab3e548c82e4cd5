#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "net/proxy_variables.hpp"
#include "test_http_server.hpp"

namespace kestrove {
namespace {

using test::Answer;
using test::TestHttpServer;
using Kind = NetError::Kind;

constexpr std::size_t BODY_LIMIT = 1 << 20;

HttpClient client() {
    Result<HttpClient, NetError> made = make_http_client();
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
}

TEST(HttpClient, SendsUserAgentAndOneExtraHeader) {
    TestHttpServer server;
    server.route("/a", Answer{.body = "hello"});
    Result<HttpAnswer, NetError> answer = http_get(client(), server.url() + "/a?x=1", "Range: bytes=7-", {});
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->status(), 200u);
    Result<std::string, NetError> body = answer->read_all(BODY_LIMIT);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, "hello");

    const auto requests = server.requests_for("/a");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/a?x=1");
    EXPECT_EQ(requests[0].header("User-Agent"), "Kestrove-launcher/4");
    EXPECT_EQ(requests[0].header("range"), "bytes=7-");
}

// Where the body ends: its length, the end of its chunks, or the connection's close;
// a close before the promised length is a cut-off (this test owns WinHTTP's wording of it).
TEST(HttpClient, ReadsBodiesToTheirEnd) {
    TestHttpServer server;
    server.route("/length", Answer{.body = "hello"});
    server.route("/chunked", Answer{.body = "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
                                    .headers = {{"Transfer-Encoding", "chunked"}},
                                    .no_length = true});
    server.route("/close", Answer{.body = "hello", .no_length = true});
    server.route("/cut", Answer{.body = "hello world", .stop_after = 5});
    for (const char* path : {"/length", "/chunked", "/close"}) {
        Result<HttpAnswer, NetError> answer = http_get(client(), server.url() + path, "", {});
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        Result<std::string, NetError> body = answer->read_all(BODY_LIMIT);
        ASSERT_TRUE(body.ok()) << path << ": " << body.error().message();
        EXPECT_EQ(*body, "hello") << path;
    }
    Result<HttpAnswer, NetError> cut = http_get(client(), server.url() + "/cut", "", {});
    ASSERT_TRUE(cut.ok()) << cut.error().message();
    Result<std::string, NetError> body = cut->read_all(BODY_LIMIT);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind, Kind::CutOff);
    EXPECT_EQ(body.error().code, 12030u);
    EXPECT_EQ(body.error().message(), "The connection with the server was terminated abnormally (os error 12030)");
}

TEST(HttpClient, FailuresAreDescribedWithoutTheUrl) {
    TestHttpServer server;
    const std::string closed_port = [] {
        TestHttpServer gone;
        return std::to_string(gone.port());
    }();
    const std::string urls[] = {
        "http://127.0.0.1:" + closed_port + "/api/v1/refused",
        "ftp://127.0.0.1/api/v1/scheme",
        "not a url /api/v1/garbage",
    };
    for (const std::string& url : urls) {
        Result<HttpAnswer, NetError> answer = http_get(client(), url, "", {});
        ASSERT_FALSE(answer.ok()) << url;
        const NetError& error = answer.error();
        EXPECT_EQ(error.kind, Kind::Unreachable) << error.message();
        EXPECT_TRUE(error.code >= 12000 && error.code <= 12999) << error.message();  // WinHTTP's own
        EXPECT_EQ(error.message().find("api/v1"), std::string::npos) << error.message();
        EXPECT_EQ(error.message().find("127.0.0.1"), std::string::npos) << error.message();
    }
}

// A server that never answers, or stops in the middle of the body: each ends in a
// timeout (this test owns WinHTTP's wording of it).
TEST(HttpClient, HeadAndBodyLimits) {
    TestHttpServer server;
    server.route("/silent", Answer{.no_head = true, .stall = true});
    server.route("/slow", Answer{.body = std::string(1000, 'x'), .stop_after = 10, .stall = true});
    const RequestLimits limits{std::chrono::milliseconds(500), std::chrono::milliseconds(500)};

    Result<HttpAnswer, NetError> silent = http_get(client(), server.url() + "/silent", "", limits);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().kind, Kind::TimedOut);
    EXPECT_EQ(silent.error().code, 12002u);
    EXPECT_EQ(silent.error().message(), "The operation timed out (os error 12002)");

    Result<HttpAnswer, NetError> slow = http_get(client(), server.url() + "/slow", "", limits);
    ASSERT_TRUE(slow.ok()) << slow.error().message();
    Result<std::string, NetError> body = slow->read_all(BODY_LIMIT);
    ASSERT_FALSE(body.ok());
    // Windows reports its own timeout; Wine passes on the socket's (WSAETIMEDOUT).
    EXPECT_EQ(body.error().kind, Kind::TimedOut) << body.error().message();
    EXPECT_TRUE(body.error().code == 12002u || body.error().code == 10060u) << body.error().message();
}

// The answer's end against the limit, told by its Content-Length or by its bytes.
TEST(HttpClient, ReadsNoMoreThanTheLimit) {
    TestHttpServer server;
    server.route("/five", Answer{.body = "hello"});
    server.route("/six", Answer{.body = "hello!"});
    server.route("/six-unannounced", Answer{.body = "hello!", .no_length = true});
    struct Case {
        const char* path;
        bool read;
    };
    for (const Case& c : {Case{"/five", true}, Case{"/six", false}, Case{"/six-unannounced", false}}) {
        Result<HttpAnswer, NetError> answer = http_get(client(), server.url() + c.path, "", {});
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        Result<std::string, NetError> body = answer->read_all(5);
        EXPECT_EQ(body.ok(), c.read) << c.path;
        if (!c.read) EXPECT_EQ(body.error().kind, Kind::TooLarge) << c.path;
    }
}

std::size_t peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    EXPECT_TRUE(::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters));
    return counters.PeakWorkingSetSize;
}

// A 50 MB answer against a 2 MiB limit, announced and not: refused without reading
// it whole (the test server makes its bytes as it sends them, so the process's peak
// is the client's).
TEST(HttpClient, AHugeAnswerIsRefusedWithoutGrowingMemory) {
    TestHttpServer server;
    constexpr std::uint64_t HUGE_ANSWER = 50'000'000;
    server.route("/announced", Answer{.padding = HUGE_ANSWER});
    server.route("/unannounced", Answer{.no_length = true, .padding = HUGE_ANSWER});
    for (const char* path : {"/announced", "/unannounced"}) {
        const std::size_t peak_before = peak_working_set();
        Result<HttpAnswer, NetError> answer = http_get(client(), server.url() + path, "", {});
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        Result<std::string, NetError> body = answer->read_all(std::size_t{2} << 20);
        ASSERT_FALSE(body.ok()) << path;
        EXPECT_EQ(body.error().kind, Kind::TooLarge) << path;
        EXPECT_LT(peak_working_set() - peak_before, std::size_t{16} << 20) << path;
    }
}

// Each request stands alone: a cookie the server sets is never sent back, and a
// log-on challenge is not answered (the answer's status comes back as it is).
// Whether WinHTTP would log on with the user's Windows credentials cannot be shown
// under Wine, which has no Windows log-on to offer; what is shown is that no
// Authorization header follows the challenge.
TEST(HttpClient, SendsNoCookieAndAnswersNoLogOnChallenge) {
    TestHttpServer server;
    server.route("/set", Answer{.body = "x", .headers = {{"Set-Cookie", "session=abc123; Path=/"},
                                                         {"Set-Cookie", "other=1; Path=/; Max-Age=3600"}}});
    server.route("/after", Answer{.body = "y"});
    server.route("/log-on", Answer{.status = 401, .headers = {{"WWW-Authenticate", "Negotiate"},
                                                              {"WWW-Authenticate", "NTLM"}}});
    const HttpClient shared = client();
    for (const char* path : {"/set", "/after", "/log-on", "/after"}) {
        Result<HttpAnswer, NetError> answer = http_get(shared, server.url() + path, "", {});
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        EXPECT_EQ(answer->status(), std::string_view(path) == "/log-on" ? 401u : 200u);
    }
    ASSERT_EQ(server.requests().size(), 4u);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("cookie"), std::nullopt) << request.path;
        EXPECT_EQ(request.header("authorization"), std::nullopt) << request.path;
    }
    struct Refusal {
        unsigned status;
        const char* text;
    };
    for (const Refusal& r : {Refusal{401, "the server asks for a log-on, which this app does not give (HTTP 401)"},
                             Refusal{407, "the proxy asks for a log-on, which this app does not give (HTTP 407)"}}) {
        const std::optional<NetError> refused = log_on_refusal(r.status);
        ASSERT_TRUE(refused.has_value()) << r.status;
        EXPECT_EQ(refused->kind, Kind::HttpStatus);
        EXPECT_EQ(refused->status, r.status);
        EXPECT_EQ(refused->message(), r.text);
    }
    EXPECT_FALSE(log_on_refusal(403).has_value());
}

TEST(ProxyVariables, MakeTheSessionsProxySettings) {
    using Kind = ProxySettings::Kind;
    struct Case {
        std::map<std::string, std::string> env;
        Kind kind;
        const char* proxies;
        const char* bypass;
    };
    const Case cases[] = {
        {{}, Kind::System, "", ""},
        {{{"NO_PROXY", "example.com"}}, Kind::System, "", ""},
        {{{"HTTPS_PROXY", "http://proxy:3128"}}, Kind::Named, "https=proxy:3128", ""},
        {{{"http_proxy", "proxy:8080/"}}, Kind::Named, "http=proxy:8080", ""},
        {{{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}}, Kind::Named, "http=a:1", ""},
        {{{"http_proxy", " "}, {"HTTP_PROXY", "b:2"}}, Kind::Named, "http=b:2", ""},
        {{{"ALL_PROXY", "http://user:secret@all:9/"}}, Kind::Named, "all:9", ""},
        {{{"ALL_PROXY", "all:9"}, {"https_proxy", "s:1"}}, Kind::Named, "http=all:9;https=s:1", ""},
        {{{"all_proxy", "socks5://s:1080"}}, Kind::System, "", ""},
        {{{"HTTPS_PROXY", "socks5://s:1080"}, {"ALL_PROXY", "all:9"}}, Kind::Named, "all:9", ""},
        {{{"HTTPS_PROXY", "p:1"}, {"no_proxy", "Example.com, .b.test:443 *.c.test,,"}},
         Kind::Named, "https=p:1", "example.com;*.example.com;b.test;*.b.test;c.test;*.c.test"},
        {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a.test,*"}}, Kind::Direct, "", ""},
    };
    for (const Case& c : cases) {
        const ProxySettings settings =
            proxy_settings(read_proxy_variables([&](const char* name) -> std::optional<std::string> {
                const auto found = c.env.find(name);
                if (found == c.env.end()) return std::nullopt;
                return found->second;
            }));
        EXPECT_EQ(settings.kind, c.kind) << c.proxies;
        EXPECT_EQ(settings.proxies, c.proxies);
        EXPECT_EQ(settings.bypass, c.bypass);
    }
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    void set(const wchar_t* name, const std::wstring& value) {
        wchar_t old[4096];
        const DWORD n = ::GetEnvironmentVariableW(name, old, 4096);
        saved_.emplace_back(name, n > 0 && n < 4096 ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt);
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            ::SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
        }
    }

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

TEST(HttpClient, UsesTheProxyVariablesWhenSet) {
    TestHttpServer proxy;
    proxy.route("/through-proxy", Answer{.body = "proxied"});
    // A loopback port where nothing listens: only the proxy can answer for it.
    const std::string target = [] {
        TestHttpServer gone;
        return "http://localhost:" + std::to_string(gone.port()) + "/through-proxy";
    }();

    ScopedEnvironment env;
    env.set(L"ALL_PROXY", L"http://127.0.0.1:" + std::to_wstring(proxy.port()));
    env.set(L"http_proxy", L"");
    env.set(L"HTTP_PROXY", L"");
    env.set(L"no_proxy", L"");
    env.set(L"NO_PROXY", L"");
    Result<HttpAnswer, NetError> answer = http_get(client(), target, "", {});
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->read_all(BODY_LIMIT).value(), "proxied");
    ASSERT_EQ(proxy.requests_for("/through-proxy").size(), 1u);
    EXPECT_EQ(proxy.requests_for("/through-proxy")[0].target, target);

    env.set(L"no_proxy", L"localhost");
    EXPECT_FALSE(http_get(client(), target, "", {}).ok());
    EXPECT_EQ(proxy.requests_for("/through-proxy").size(), 1u);
}

}  // namespace
}  // namespace kestrove
