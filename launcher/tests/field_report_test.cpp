// Field reports: the request's path and what it carries, a failure that leaves one log
// line and nothing else, a report that never holds up its caller, and the
// administrator's Reports policy.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "flows/field_reports.hpp"
#include "flows/update_ring.hpp"
#include "net/field_report.hpp"
#include "session_lock.hpp"
#include "store/layout.hpp"
#include "store/report_id.hpp"
#include "store/rollout.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"
#include "test_log.hpp"
#include "wait_until.hpp"
#include "win/registry.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::TestHttpServer;

constexpr const char* INSTALL_ID = "0123456789abcdef0123456789abcdef";
// SHA-256("0123456789abcdef0123456789abcdef:1.0.0"), worked out with sha256sum.
constexpr const char* ID_OF_1_0_0 = "494b0022f79c26ad";

Version version(const char* text) {
    const auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Version{});
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    const std::string text = test::read_text(file);
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        const std::size_t after_tag = line.find("] ");
        lines.push_back(after_tag == std::string::npos ? line : line.substr(after_tag + 2));
        start = end + 1;
    }
    return lines;
}

// Every entry under the root, by its path relative to it.
std::vector<std::string> entries_under(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets (or, with a null value, leaves out) Reports under the policy key of a hive for as
// long as it lives, and removes the key after; checks that what was set reads back.
class ReportsPolicyValue {
public:
    // A REG_DWORD value.
    ReportsPolicyValue(HKEY hive, std::uint32_t value) : hive_(hive) {
        if (auto key = made_key()) {
            EXPECT_TRUE(set_dword_value(key->get(), REPORTS_VALUE, value).ok());
            const auto read = read_dword_value(key->get(), REPORTS_VALUE);
            EXPECT_TRUE(read.ok() && *read == value) << "the policy value does not read back";
        }
    }
    // A REG_SZ value (which the policy ignores).
    ReportsPolicyValue(HKEY hive, const std::string& text) : hive_(hive) {
        if (auto key = made_key()) {
            EXPECT_TRUE(set_string_value(key->get(), REPORTS_VALUE, text).ok());
            EXPECT_EQ(read_string_value(key->get(), REPORTS_VALUE), std::optional<std::string>(text));
        }
    }
    ~ReportsPolicyValue() { (void)delete_tree(hive_, UPDATE_POLICY_KEY); }
    ReportsPolicyValue(const ReportsPolicyValue&) = delete;
    ReportsPolicyValue& operator=(const ReportsPolicyValue&) = delete;

private:
    std::optional<RegistryKey> made_key() {
        auto key = create_key(hive_, UPDATE_POLICY_KEY, KEY_WRITE | KEY_READ);
        if (!key) {
            ADD_FAILURE() << "cannot make the policy key: " << key.error().text;
            return std::nullopt;
        }
        return std::move(key).value();
    }
    HKEY hive_;
};

// A root with its install id and its own log; the policy values held still meanwhile
// (they are the Wine prefix's, shared with every test that runs at once).
class FieldReportTest : public ::testing::Test {
public:
    const test::SessionLock session;
    test::TempRoot root{"report"};
    test::TestLog log{root.path()};
    TestHttpServer server;

    FieldReportTest() {
        test::write_text(install_id_path(root.path()), INSTALL_ID);
        EXPECT_EQ(test::read_text(install_id_path(root.path())), INSTALL_ID);
    }

    std::optional<ReportInFlight> send(FieldEvent event, std::chrono::milliseconds limit = 5s,
                                       const std::string& channel = "stable") {
        return send_field_report(root.path(), FieldReport{server.url() + "/", channel, version("1.0.0"), event},
                                 limit);
    }
    std::vector<std::string> log_lines() const { return lines_of(log.path()); }
};

// Only the launcher's own plain values go into the path; anything that would need
// escaping sends nothing.
TEST(FieldReportUrl, OnlyPlainValuesStandInThePath) {
    Version odd = version("1.0.0");
    odd.pre = {"a/b"};
    struct Case {
        const char* what;
        std::string server;
        std::string channel;
        Version version;
        FieldEvent event;
        std::string id;
        std::optional<std::string> url;
    };
    const std::string id = ID_OF_1_0_0;
    const Case cases[] = {
        {"good", "https://u.example", "stable", version("1.0.0"), FieldEvent::Good, id,
         "https://u.example/api/v1/reports/windows-x64/stable/1.0.0/good?i=" + id},
        {"bad, the base's slashes aside", "https://u.example/base//", "beta", version("2.0.0-beta.3"), FieldEvent::Bad,
         id, "https://u.example/base/api/v1/reports/windows-x64/beta/2.0.0-beta.3/bad?i=" + id},
        {"refused, the version canonical", "http://127.0.0.1:8080", "stable", version("01.02.003"),
         FieldEvent::Refused, id, "http://127.0.0.1:8080/api/v1/reports/windows-x64/stable/1.2.3/refused?i=" + id},
        {"a channel of letters, digits, dot, underscore and dash", "https://u.example", "Nightly_2.x-1",
         version("1.0.0"), FieldEvent::Good, id,
         "https://u.example/api/v1/reports/windows-x64/Nightly_2.x-1/1.0.0/good?i=" + id},
        {"a slash in the channel", "https://u.example", "stable/../x", version("1.0.0"), FieldEvent::Good, id, {}},
        {"a climbing channel", "https://u.example", "..", version("1.0.0"), FieldEvent::Good, id, {}},
        {"an escape in the channel", "https://u.example", "st%61ble", version("1.0.0"), FieldEvent::Good, id, {}},
        {"a query in the channel", "https://u.example", "stable?i=0", version("1.0.0"), FieldEvent::Good, id, {}},
        {"an empty channel", "https://u.example", "", version("1.0.0"), FieldEvent::Good, id, {}},
        {"a channel of 65 characters", "https://u.example", std::string(65, 'c'), version("1.0.0"),
         FieldEvent::Good, id, {}},
        {"a version that is not plain", "https://u.example", "stable", odd, FieldEvent::Good, id, {}},
        {"an id of upper-case digits", "https://u.example", "stable", version("1.0.0"), FieldEvent::Good,
         "494B0022F79C26AD", {}},
        {"a short id", "https://u.example", "stable", version("1.0.0"), FieldEvent::Good, "494b0022", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_url(c.server, c.channel, c.version, c.event, c.id), c.url) << c.what;
    }
    // A channel of 64 characters is still plain.
    EXPECT_TRUE(is_plain_channel(std::string(64, 'c')));
}

// One GET of the path with the install's id for the version, the launcher's user agent
// and nothing else: no body, and no cookie even when the server set one before.
TEST_F(FieldReportTest, OneBodilessGetWithTheIdOfTheVersion) {
    const std::string path = "/api/v1/reports/windows-x64/stable/1.0.0/";
    server.route(path + "good", Answer{.status = 204, .headers = {{"Set-Cookie", "seen=1; Path=/"}}});
    server.route(path + "bad", Answer{.status = 204});
    for (const FieldEvent event : {FieldEvent::Good, FieldEvent::Bad}) {
        const auto sent = send(event);
        ASSERT_TRUE(sent.has_value());
        ASSERT_TRUE(sent->finished_within(15s));
    }
    ASSERT_EQ(server.requests().size(), 2u);
    for (const auto& [request, event] : {std::pair{server.requests()[0], "good"}, std::pair{server.requests()[1], "bad"}}) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, path + event + "?i=" + ID_OF_1_0_0);
        EXPECT_EQ(request.header("user-agent"), std::optional<std::string>("Kestrove-launcher/4"));
        EXPECT_EQ(request.header("cookie"), std::nullopt);
        EXPECT_TRUE(request.header("content-length").value_or("0") == "0") << *request.header("content-length");
        EXPECT_EQ(request.header("authorization"), std::nullopt);
    }
    // The id is the one the root's install id gives (set up above), worked out apart.
    EXPECT_EQ(report_id(INSTALL_ID, version("1.0.0")), ID_OF_1_0_0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

// Without an install id one is made, as the staged rollout makes it, and used.
TEST_F(FieldReportTest, MakesTheInstallIdWhenThereIsNone) {
    fs::remove(install_id_path(root.path()));
    ASSERT_FALSE(fs::exists(install_id_path(root.path())));
    server.route("/api/v1/reports/windows-x64/stable/1.0.0/refused", Answer{.status = 204});
    const auto sent = send(FieldEvent::Refused);
    ASSERT_TRUE(sent.has_value());
    ASSERT_TRUE(sent->finished_within(15s));
    const std::string made = test::read_text(install_id_path(root.path()));
    ASSERT_TRUE(is_install_id(made)) << made;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target,
              "/api/v1/reports/windows-x64/stable/1.0.0/refused?i=" + report_id(made, version("1.0.0")));
}

// A report that fails is tried once, logs one line, and leaves nothing in the root.
TEST_F(FieldReportTest, AFailureIsOneLineAndNothingMore) {
    const std::string path = "/api/v1/reports/windows-x64/stable/1.0.0/good";
    struct Case {
        const char* what;
        std::optional<Answer> answer;  // none: nothing listens at the server's address
        const char* line_begins;
        std::size_t requests;
    };
    const Case cases[] = {
        {"unreachable", std::nullopt,
         "good report of 1.0.0 not sent: A connection with the server could not be established", 0},
        {"not found", Answer{.status = 404, .body = "no"}, "good report of 1.0.0 not sent: the server answered HTTP 404",
         1},
        {"no answer within the limit", Answer{.no_head = true, .stall = true},
         "good report of 1.0.0 not sent: The operation timed out", 1},
    };
    const std::vector<std::string> before = entries_under(root.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log.path());
        std::optional<ReportInFlight> sent;
        if (c.answer) {
            TestHttpServer failing;
            failing.route(path, *c.answer);
            sent = send_field_report(root.path(), FieldReport{failing.url(), "stable", version("1.0.0"), FieldEvent::Good},
                                     500ms);
            ASSERT_TRUE(sent.has_value());
            ASSERT_TRUE(sent->finished_within(15s));
            EXPECT_EQ(failing.requests().size(), c.requests);
        } else {
            std::string closed;
            {
                TestHttpServer gone;
                closed = gone.url();
            }
            sent = send_field_report(root.path(), FieldReport{closed, "stable", version("1.0.0"), FieldEvent::Good}, 500ms);
            ASSERT_TRUE(sent.has_value());
            ASSERT_TRUE(sent->finished_within(15s));
        }
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.back());
        EXPECT_EQ(lines[0].rfind(c.line_begins, 0), 0u) << lines[0];
        fs::remove(log.path());
        EXPECT_EQ(entries_under(root.path()), before);
    }
}

// The call gives the report its thread and returns: the server still holds the request
// unanswered when the caller goes on, and the report ends only when the server lets go.
TEST_F(FieldReportTest, TheCallerNeverWaitsForTheServer) {
    server.route("/api/v1/reports/windows-x64/stable/1.0.0/bad", Answer{.no_head = true, .stall = true});
    const auto sent = send(FieldEvent::Bad, 60s);
    ASSERT_TRUE(sent.has_value());
    ASSERT_TRUE(test::wait_until([&] { return server.requests().size() == 1; }));
    EXPECT_FALSE(sent->finished_within(500ms));
    server.end_stalls();
    EXPECT_TRUE(sent->finished_within(15s));
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("bad report of 1.0.0 not sent: ", 0), 0u) << lines[0];
}

// Reports are on unless the first hive with a REG_DWORD Reports says 0; the machine's
// value comes first, a value of another type is passed over with a note.
TEST_F(FieldReportTest, TheAdministratorsPolicy) {
    server.route("/api/v1/reports/windows-x64/stable/1.0.0/good", Answer{.status = 204});
    struct Case {
        const char* what;
        std::optional<std::uint32_t> machine, user;
        std::optional<std::string> machine_text;
        bool on;
        std::vector<std::string> notes;
    };
    const std::string ignored = "policy HKLM\\Software\\Policies\\Kestrove\\Reports ignored: it is not a REG_DWORD";
    const Case cases[] = {
        {"no policy", {}, {}, {}, true, {}},
        {"the user's 0", {}, 0u, {}, false, {}},
        {"the machine's 0", 0u, {}, {}, false, {}},
        {"the machine's 1 over the user's 0", 1u, 0u, {}, true, {}},
        {"the user's 1", {}, 1u, {}, true, {}},
        {"the machine's text \"0\" passed over", {}, {}, "0", true, {ignored}},
        {"the machine's text passed over, the user's 0", {}, 0u, "0", false, {ignored}},
    };
    std::size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ReportsPolicyValue> machine, user;
        if (c.machine) machine.emplace(HKEY_LOCAL_MACHINE, *c.machine);
        if (c.machine_text) machine.emplace(HKEY_LOCAL_MACHINE, *c.machine_text);
        if (c.user) user.emplace(HKEY_CURRENT_USER, *c.user);
        const ReportsPolicy policy = read_reports_policy();
        EXPECT_EQ(policy.on, c.on);
        EXPECT_EQ(policy.notes, c.notes);

        const auto sent = send(FieldEvent::Good);
        EXPECT_EQ(sent.has_value(), c.on);
        if (sent) ASSERT_TRUE(sent->finished_within(15s));
        if (c.on) ++requests;
        EXPECT_EQ(server.requests().size(), requests);
    }
}

}  // namespace
}  // namespace kestrove
