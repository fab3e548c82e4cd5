/*
 * Runs the release query and the package download against a loopback HTTP server, then checks the
 * result, the requests sent and what reached the disk. A test builds a manifest, signs it and
 * routes it before making the call. check_and_download_update verifies the answer and weighs it
 * against the stored state and the version in use, while fetch_latest_release is given neither.
 * The fixture holds one server, one temporary root and one set of timings per test. Where a table
 * test counts requests from zero, each case gets a server of its own but still shares the root.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "flows/release_fetch.hpp"
#include "loopback_timing.hpp"
#include "signing.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using Kind = NetError::Kind;

// Both paths are written out in full instead of being built with package_url, so a change in how
// the launcher forms its URLs makes the tests fail.
constexpr const char* QUERY_PATH = "/api/v1/updates/windows-x64/stable";
// Version and file name have to agree with the defaults of release_manifest. A manifest of another
// version would send the download to a path that is not routed.
constexpr const char* PACKAGE_PATH = "/api/v1/updates/windows-x64/stable/1.5.0/kestrove-1.5.0-full.zip";

// Some cases let the server stall until the client gives up, so these limits decide how long they
// hold up the run.
Timing short_timing() { return test::loopback_timing(1s); }

Manifest release_manifest(std::uint64_t sequence = 7, std::string version = "1.5.0") {
    Manifest manifest = test::typical_manifest();
    manifest.sequence = sequence;
    // The name has to be built before the next line moves version away. In the other order it
    // would be made from a moved-from string.
    manifest.files[0].name = "kestrove-" + version + "-full.zip";
    manifest.version = std::move(version);
    // Equals the length of the fixture's package string, so the size in the manifest and the bytes
    // served agree.
    manifest.files[0].size = 4000;
    return manifest;
}

// The signature is made over the manifest's text. The key name is a separate field of the Release,
// so a test can change it afterwards and leave manifest and signature as they were.
Release signed_release(const Manifest& manifest) {
    return test::sign_release(test::manifest_text(manifest), test::dev_seed("main"));
}

// Takes the value without a check, so it is for literals known to be versions.
Version version(std::string_view text) { return parse_version(text).value(); }

class ReleaseFetchTest : public ::testing::Test {
protected:
    // Serves the release and its package (4000 bytes).
    void serve(const Release& release, const std::string& prefix = "") {
        // The prefix goes in front of both paths, which lets one server offer the same release at
        // its root and below "/mirror".
        server.route(prefix + QUERY_PATH, Answer{.body = release_to_json(release)});
        server.route(prefix + PACKAGE_PATH, Answer{.body = package, .honour_range = true});
    }
    UpdateCheck check(const State& state, const Version& in_use) {
        return check_and_download_update(server.url(), "stable", root.path(), trusted_keys(), state, in_use, timing);
    }
    // A download puts its file here. Tests that expect no download check that the folder does not
    // even exist.
    fs::path packages() const { return root / "packages"; }

    const std::string package = std::string(4000, 'p');
    test::TempRoot root{"update-check"};
    test::TestHttpServer server;
    Timing timing = short_timing();
};

TEST_F(ReleaseFetchTest, DownloadsTheVerifiedReleaseAndItsPackage) {
    const Release release = signed_release(release_manifest());
    serve(release);

    const UpdateCheck result = check(State{}, version("1.4.0"));
    ASSERT_EQ(result.kind, UpdateCheck::Kind::Downloaded) << result.error.message();
    const DownloadedRelease& downloaded = *result.downloaded;
    EXPECT_EQ(downloaded.release.manifest, release.manifest);
    EXPECT_EQ(downloaded.release.signature, release.signature);
    EXPECT_EQ(downloaded.release.key, release.key);
    EXPECT_EQ(downloaded.package_path, packages() / "kestrove-1.5.0-full.zip");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 4000-byte strings.
    EXPECT_TRUE(test::read_text(downloaded.package_path) == package);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, QUERY_PATH);
    EXPECT_EQ(requests[1].target, PACKAGE_PATH);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("user-agent"), "Kestrove-launcher/4");
        // The root starts without a partial package, so the download begins at the first byte and
        // asks for no range.
        EXPECT_EQ(request.header("range"), std::nullopt);
    }
}

// Trailing slashes go; a path of the server's own stays in front of the API path.
TEST_F(ReleaseFetchTest, BuildsBothRequestPathsFromTheServerUrl) {
    const Release release = signed_release(release_manifest());
    serve(release);
    serve(release, "/mirror");
    struct Case {
        const char* suffix;
        const char* prefix;
    };
    // For example, "/mirror//" loses both trailing slashes, and the query goes to "/mirror"
    // followed by QUERY_PATH, with no double slash between them.
    for (const Case& c : {Case{"", ""}, Case{"/", ""}, Case{"///", ""}, Case{"/mirror", "/mirror"},
                          Case{"/mirror//", "/mirror"}}) {
        SCOPED_TRACE(c.suffix);
        // All cases share the fixture's server, whose list of requests keeps growing. The count
        // taken here is the index of this case's first request.
        const std::size_t before = server.requests().size();
        Result<DownloadedRelease, NetError> fetched =
            fetch_latest_release(server.url() + c.suffix, "stable", root.path(), timing);
        ASSERT_TRUE(fetched.ok()) << fetched.error().message();
        // Each round has to start without the package, so that the two requests expected below do
        // not depend on a file from the round before.
        fs::remove(fetched->package_path);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].target, std::string(c.prefix) + QUERY_PATH);
        EXPECT_EQ(requests[before + 1].target, std::string(c.prefix) + PACKAGE_PATH);
    }
    EXPECT_EQ(server_base("https://updates.example///"), "https://updates.example");
    // Channel, version and file name go into the path unchanged, the pre-release part "-rc.1"
    // included.
    EXPECT_EQ(package_url("http://h/m", "beta", "2.0.0-rc.1", "p.zip"),
              "http://h/m/api/v1/updates/windows-x64/beta/2.0.0-rc.1/p.zip");
}

// Every way the release query can fail, and how; none of them writes anything. The
// cases with a message own the query's wordings; the rest is the HTTP client's, the JSON
// reader's or the release store's own wording.
TEST_F(ReleaseFetchTest, FailedQueriesEndTheCallWithTheirError) {
    Manifest other_channel = release_manifest();
    other_channel.channel = "beta";
    Release main_capital = signed_release(release_manifest());
    // Key names are compared with case: "Main" is not the trusted "main". The name changes after
    // signing, so the refusal is for the key and not for the signature.
    main_capital.key = "Main";
    // The server is gone once the lambda returns, which leaves a port that was in use a moment ago
    // and where nothing is expected to listen.
    const std::string refused_port = [] {
        test::TestHttpServer gone;
        return std::to_string(gone.port());
    }();

    struct Case {
        const char* name;
        Answer answer;
        std::string server;  // empty: the test server
        Kind kind;
        // Compared in every case, so the default of 0 also checks that errors of other kinds carry
        // no status.
        unsigned status = 0;                          // HttpStatus
        std::optional<UpdateError::Kind> refusal{};   // Refused
        std::string message{};                        // the whole message; empty: not looked at
        std::string refused_key{};                    // UntrustedKey: the key name as shown
    };
    Release long_key = signed_release(release_manifest());
    // Shown as the first 64 characters and "...", 67 in all, however long the name is.
    long_key.key = std::string(100000, 'K');
    Release key_with_lines = signed_release(release_manifest());
    // With raw line breaks the rest of the name would stand on a line of its own and read like a
    // log entry. The message has to show them as the visible characters \r\n.
    key_with_lines.key = "main\r\n[2030-01-01 00:00:00] installed 9.9.9";
    const std::string long_name(100000, 'f');
    // The same field twice, with a name so long that an error quoting it whole would break the
    // 200-character limit checked below.
    const std::string duplicate_field = "{\"" + long_name + "\": 1, \"" + long_name + "\": 2}";

    // In "not an envelope" the body is 18 characters long, and column 18 is its closing brace,
    // where the reader knows that `signature` is missing. A stalled answer ends in TimedOut, but a
    // connection closed without an answer in Unreachable. The 50 MB body is sent with and without
    // a length, so the limit has to hold for the bytes received and not just for the length
    // announced.
    const Case cases[] = {
        {"200 without a body", Answer{.status = 200}, "", Kind::BadAnswer},
        {"204", Answer{.status = 204}, "", Kind::BadAnswer},
        {"not JSON", Answer{.body = "<html>"}, "", Kind::BadAnswer},
        {"not an envelope", Answer{.body = "{\"manifest\": \"{}\"}"}, "", Kind::BadAnswer, 0, {},
         "the server's answer could not be read: missing field `signature` at line 1 column 18"},
        {"body too slow", Answer{.body = "{\"manifest\"", .stop_after = 3, .stall = true}, "", Kind::TimedOut},
        {"300 that reaches us", Answer{.status = 300}, "", Kind::HttpStatus, 300},
        {"304", Answer{.status = 304}, "", Kind::HttpStatus, 304},
        {"404", Answer{.status = 404, .body = "{}"}, "", Kind::HttpStatus, 404, {},
         "the server has no release to install (HTTP 404)"},
        {"500", Answer{.status = 500}, "", Kind::HttpStatus, 500},
        {"no answer head", Answer{.no_head = true, .stall = true}, "", Kind::TimedOut},
        {"closed without answering", Answer{.no_head = true}, "", Kind::Unreachable},
        {"connection refused", Answer{}, "http://127.0.0.1:" + refused_port, Kind::Unreachable, 0, {},
         "the server could not be reached (A connection with the server could not be established (os error 12029))"},
        {"not an http URL", Answer{}, "ftp://127.0.0.1", Kind::Unreachable},
        {"bad signature", Answer{.body = release_to_json(test::sign_release(
                                     test::manifest_text(release_manifest()), test::new_seed()))},
         "", Kind::Refused, 0, UpdateError::Kind::BadSignature, "the release was refused: the signature does not match"},
        {"untrusted key name", Answer{.body = release_to_json(main_capital)}, "", Kind::Refused, 0,
         UpdateError::Kind::UntrustedKey, "", "Main"},
        {"another channel", Answer{.body = release_to_json(signed_release(other_channel))}, "", Kind::Refused, 0,
         UpdateError::Kind::WrongTarget},
        {"401 asking for a Windows log-on",
         Answer{.status = 401, .headers = {{"WWW-Authenticate", "Negotiate"}, {"WWW-Authenticate", "NTLM"}}}, "",
         Kind::HttpStatus, 401},
        {"50 MB answer", Answer{.padding = 50'000'000}, "", Kind::TooLarge, 0, {}, "the server's answer is too large"},
        {"50 MB answer without a length", Answer{.no_length = true, .padding = 50'000'000}, "", Kind::TooLarge},
        {"key name of 100,000 characters", Answer{.body = release_to_json(long_key)}, "", Kind::Refused, 0,
         UpdateError::Kind::UntrustedKey, "", std::string(64, 'K') + "..."},
        {"key name with line breaks", Answer{.body = release_to_json(key_with_lines)}, "", Kind::Refused, 0,
         UpdateError::Kind::UntrustedKey, "", "main\\r\\n[2030-01-01 00:00:00] installed 9.9.9"},
        {"duplicate field of 100,000 characters", Answer{.body = duplicate_field}, "", Kind::BadAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer own;
        own.route(QUERY_PATH, c.answer);
        const std::string url = c.server.empty() ? own.url() : c.server;
        const UpdateCheck result =
            check_and_download_update(url, "stable", root.path(), trusted_keys(), State{}, version("1.4.0"), timing);
        ASSERT_EQ(result.kind, UpdateCheck::Kind::Failed);
        const NetError& error = result.error;
        EXPECT_EQ(error.kind, c.kind) << error.message();
        EXPECT_EQ(error.status, c.status) << error.message();
        // The optional is reduced to its kind, so a case without a refusal also checks that none
        // was set.
        EXPECT_EQ(error.refusal ? std::optional(error.refusal->kind) : std::nullopt, c.refusal) << error.message();
        if (!c.message.empty()) EXPECT_EQ(error.message(), c.message);
        if (!c.refused_key.empty()) EXPECT_EQ(error.refusal->text, c.refused_key);
        // What the server wrote is shown cut to its limit and on one line.
        EXPECT_LT(error.message().size(), 200u) << error.message();
        EXPECT_EQ(error.message().find_first_of("\r\n"), std::string::npos) << error.message();
        // Neither the request path nor the server's address may show up in the text.
        EXPECT_EQ(error.message().find(QUERY_PATH), std::string::npos) << error.message();
        EXPECT_EQ(error.message().find("127.0.0.1"), std::string::npos) << error.message();
        // A failed query is not sent again, not even after a 401. Cases with a URL of their own
        // never reach this server and leave the count at 0.
        EXPECT_LE(own.requests().size(), 1u);
        for (const auto& request : own.requests()) EXPECT_EQ(request.header("authorization"), std::nullopt);
        EXPECT_FALSE(fs::exists(packages()));

        // The call without a state has to fail in the same way. It comes after the request checks
        // because it can add a query to the same server's list.
        Result<DownloadedRelease, NetError> fetched = fetch_latest_release(url, "stable", root.path(), timing);
        ASSERT_FALSE(fetched.ok());
        EXPECT_EQ(fetched.error().kind, c.kind) << fetched.error().message();
    }
}

// The everyday start's decision after verification: the accepted sequence, then
// acceptability. NoUpdate sends no package request and writes nothing.
TEST_F(ReleaseFetchTest, DecidesBySequenceAndAcceptability) {
    struct Case {
        const char* name;
        Manifest manifest;
        State state;
        const char* in_use;
        bool downloaded;
    };
    State accepted_7;
    accepted_7.sequence["stable"] = 7;
    // The high number for beta shows that the queried channel's own entry counts: sequence 7
    // passes against stable's 7 and would fail against 90.
    accepted_7.sequence["beta"] = 90;
    State accepted_8;
    accepted_8.sequence["stable"] = 8;
    State bad;
    bad.bad = {"1.5.0"};
    Manifest recalling = release_manifest(7, "1.5.0");
    // The entry that is no version must not keep the next one from counting. With 1.6.0 recalled,
    // the older 1.5.0 is downloaded, which the "older version" case refuses without a recall.
    recalling.recalls = {"not a version", "1.6.0"};

    // Equal sequences pass and a lower one does not: 7 against an accepted 7 goes on to the
    // download, 7 against 8 ends as NoUpdate and not as Failed.
    const Case cases[] = {
        {"newer, nothing accepted yet", release_manifest(), State{}, "1.4.0", true},
        {"sequence equal to the accepted one", release_manifest(7), accepted_7, "1.4.0", true},
        {"sequence one below the accepted one", release_manifest(7), accepted_8, "1.4.0", false},
        {"same version", release_manifest(), State{}, "1.5.0", false},
        {"older version", release_manifest(), State{}, "1.6.0", false},
        {"marked bad here", release_manifest(), bad, "1.4.0", false},
        {"recalls the version in use", recalling, State{}, "1.6.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer own;
        own.route(QUERY_PATH, Answer{.body = release_to_json(signed_release(c.manifest))});
        own.route(PACKAGE_PATH, Answer{.body = package});
        const UpdateCheck result = check_and_download_update(own.url(), "stable", root.path(), trusted_keys(), c.state,
                                                    version(c.in_use), timing);
        if (c.downloaded) {
            ASSERT_EQ(result.kind, UpdateCheck::Kind::Downloaded) << result.error.message();
            EXPECT_EQ(own.requests_for(PACKAGE_PATH).size(), 1u);
            // The root is shared by all cases, so a folder left here would break the later checks
            // that NoUpdate writes nothing.
            fs::remove_all(packages());
        } else {
            EXPECT_EQ(result.kind, UpdateCheck::Kind::NoUpdate) << result.error.message();
            // The one request is the query itself; the decision falls before the package is asked
            // for.
            EXPECT_EQ(own.requests().size(), 1u);
            EXPECT_FALSE(fs::exists(packages()));
        }
    }
}

// A cookie that the query's answer sets never comes back, on the package request or
// on the next check.
TEST_F(ReleaseFetchTest, ACookieSetByTheQueryIsNeverSent) {
    // Path=/ covers the package path and the next query, and the lifetime of an hour outlasts the
    // test, so a client that kept cookies would send this one back.
    server.route(QUERY_PATH, Answer{.body = release_to_json(signed_release(release_manifest())),
                                    .headers = {{"Set-Cookie", "session=abc123; Path=/; Max-Age=3600"}}});
    server.route(PACKAGE_PATH, Answer{.body = package, .headers = {{"Set-Cookie", "more=1; Path=/"}}});
    for (int check_number = 0; check_number < 2; ++check_number) {
        const UpdateCheck result = check(State{}, version("1.4.0"));
        ASSERT_EQ(result.kind, UpdateCheck::Kind::Downloaded) << result.error.message();
        // Without the package on disk the second check has to download again, which makes the four
        // requests expected below: two queries and two packages.
        fs::remove_all(packages());
    }
    ASSERT_EQ(server.requests().size(), 4u);
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("cookie"), std::nullopt) << request.path;
}

// With no state and no version in use passed in, there is nothing to hold the sequence of 1
// against. The version stays at 1.5.0 because the package route contains it.
TEST_F(ReleaseFetchTest, FetchLatestReleaseDownloadsWhateverTheServerHas) {
    // An older sequence and version than anything this PC has seen: setup and repair take it.
    serve(signed_release(release_manifest(1, "1.5.0")));
    Result<DownloadedRelease, NetError> fetched = fetch_latest_release(server.url(), "stable", root.path(), timing);
    ASSERT_TRUE(fetched.ok()) << fetched.error().message();
    EXPECT_TRUE(test::read_text(fetched->package_path) == package);
}

TEST_F(ReleaseFetchTest, DownloadFailuresPassUnchanged) {
    server.route(QUERY_PATH, Answer{.body = release_to_json(signed_release(release_manifest()))});
    server.route(PACKAGE_PATH, Answer{.status = 404});
    const UpdateCheck result = check(State{}, version("1.4.0"));
    ASSERT_EQ(result.kind, UpdateCheck::Kind::Failed);
    EXPECT_EQ(result.error.kind, Kind::HttpStatus);
    EXPECT_EQ(result.error.status, 404u);
    // A 404 for the package is final only after four requests, unlike the query, which is sent
    // once. A change in the number of tries shows up here.
    EXPECT_EQ(server.requests_for(PACKAGE_PATH).size(), 4u);
}

}  // namespace
}  // namespace kestrove
