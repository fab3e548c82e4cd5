/*
 * Checks how a launcher command line becomes a question, how an answer becomes a line of JSON and
 * an exit code, and what a check for an update reports. The first two are plain tables. The check
 * runs in process against the fixture's temporary root and local server: a test changes the
 * folder, the state or the served release, calls check and compares the line it gives. Some tests
 * also look at the disk afterwards, since a check must leave no packages folder behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "questions/app_question.hpp"
#include "questions/app_update_check.hpp"
#include "app_update_fixture.hpp"
#include "store/layout.hpp"
#include "store/state.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::PACKAGE_PATH;
using test::QUERY_PATH;

// The parser has three outcomes: no value when the first argument is no question, a value holding
// an error when the question is malformed, and a value holding the question. Place decides:
// --check-update in third place gives no value, while --root after --check-update is an error.
TEST(AppQuestion, ReadsOnlyAQuestionInTheFirstPlace) {
    struct Case {
        std::vector<std::string> args;
        bool question;
        std::string error;  // empty: read
        // A row that leaves out the last three members expects what a bare --check-update gives:
        // no channel, no server, now false.
        std::optional<std::string> channel = std::nullopt;
        std::optional<std::string> server = std::nullopt;
        bool now = false;
    };
    const std::vector<Case> cases = {
        {{}, false, ""},
        {{"--root", "C:\\K", "--check-update"}, false, ""},  // later on: the app's argument
        {{"--generation"}, false, ""},
        {{"--check-update"}, true, ""},
        {{"--check-update", "--channel", "beta", "--server", "http://127.0.0.1:9", "--now"}, true, "", "beta",
         "http://127.0.0.1:9", true},
        {{"--check-update", "--channel", "nightly"}, true, "--channel takes stable or beta"},
        {{"--check-update", "--server"}, true, "--server needs a value"},
        {{"--check-update", "--root", "C:\\K"}, true, "unknown argument: --root"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const auto parsed = parse_app_question(c.args);
        ASSERT_EQ(parsed.has_value(), c.question);
        if (!parsed) continue;
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed->ok());
            EXPECT_EQ(parsed->error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed->ok());
        EXPECT_EQ(parsed->value().channel, c.channel);
        EXPECT_EQ(parsed->value().server, c.server);
        EXPECT_EQ(parsed->value().now, c.now);
    }
}

// The exit code comes from the end alone: 0 available, 3 up to date, 2 usage, and 1 for both
// cancelled and failed, which only the line tells apart. Members follow the result in the order
// they were added. A line end in a message must come out as a backslash and an n, as the raw
// strings expect, so that the answer stays on one line.
TEST(AppQuestion, TheResultLineAndTheExitCodeAgree) {
    QuestionAnswer available{QuestionEnd::Available, {}};
    available.members.text("version", "1.5.0").number("fetch_bytes", 12345).flag("staged", false);
    QuestionAnswer up_to_date{QuestionEnd::UpToDate, {}};
    up_to_date.members.text("current", "1.4.0").text("channel", "stable");
    const std::vector<std::pair<QuestionAnswer, std::pair<std::string, int>>> cases = {
        {available, {R"({"result": "available", "version": "1.5.0", "fetch_bytes": 12345, "staged": false})", 0}},
        {up_to_date, {R"({"result": "up-to-date", "current": "1.4.0", "channel": "stable"})", 3}},
        {QuestionAnswer{QuestionEnd::Cancelled, {}}, {R"({"result": "cancelled"})", 1}},
        {QuestionAnswer::failed("unreachable", "the \"server\" could not be reached\n"),
         {R"({"result": "failed", "error": "unreachable", "message": "the \"server\" could not be reached\n"})", 1}},
        {QuestionAnswer::usage("unknown argument: --x"),
         {R"({"result": "usage", "error": "usage", "message": "unknown argument: --x"})", 2}},
    };
    for (const auto& [answer, expected] : cases) {
        EXPECT_EQ(answer.line(), expected.first);
        EXPECT_EQ(exit_code(answer.end), expected.second) << expected.first;
    }
}

using AppUpdateCheckTest = test::AppUpdateFixture;

TEST_F(AppUpdateCheckTest, ANewerReleaseIsAvailableByDifferenceAndNothingIsWritten) {
    const QuestionAnswer answer = check();
    ASSERT_EQ(answer.end, QuestionEnd::Available) << answer.line();
    const std::string line = answer.line();
    EXPECT_NE(line.find(R"("version": "1.5.0", "channel": "stable", "current": "1.4.0", "notes": "Faster calls")"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("package_bytes": )" + std::to_string(package.size())), std::string::npos) << line;
    EXPECT_NE(line.find(R"("by_difference": true, "staged": false)"), std::string::npos) << line;
    // The index and the changed file's record: far less than the package.
    const auto at = line.find(R"("fetch_bytes": )");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of the text searched for, with its quotes, colon and space, so the number
    // starts there; stoull stops at the comma behind it.
    const std::uint64_t fetch = std::stoull(line.substr(at + 15));
    EXPECT_GT(fetch, index_text.size());
    // Fetching big.dll again, the bulk of the package, would break this bound.
    EXPECT_LT(fetch, package.size() / 4);
    EXPECT_TRUE(server.requests_for(PACKAGE_PATH).empty());
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_FALSE(fs::exists(root / "app-1.5.0.unpacking"));
}

TEST_F(AppUpdateCheckTest, WithoutABaseTheWholePackageLessWhatArrivedIsFetched) {
    // The state still names 1.4.0 as current, but without its files there is nothing to build on.
    // What the .part file holds is taken off the whole: of a package of 300,000 bytes, 299,000
    // would be left to fetch.
    fs::remove_all(root / "app-1.4.0");
    test::write_text(root / "packages" / "kestrove-1.5.0-full.zip.part", package.substr(0, 1000));
    const std::string line = check().line();
    EXPECT_NE(line.find(R"("fetch_bytes": )" + std::to_string(package.size() - 1000) + R"(, "by_difference": false)"),
              std::string::npos)
        << line;
}

// Lays down what a finished stage of a whole package leaves: the package under its final name,
// without .part, and the channel's envelope.
TEST_F(AppUpdateCheckTest, AReleaseThatWaitsWholeIsStaged) {
    test::write_text(root / "packages" / "kestrove-1.5.0-full.zip", package);
    test::write_text(waiting_release_path(root.path(), "stable"), release_to_json(release));
    const std::string line = check().line();
    EXPECT_NE(line.find(R"("fetch_bytes": 0, "by_difference": false, "staged": true)"), std::string::npos) << line;
    // Cut short, it is not.
    test::write_text(root / "packages" / "kestrove-1.5.0-full.zip", package.substr(0, 10));
    // The envelope still stands, so it does not suffice by itself: the package beside it, now 10
    // bytes long, has to fit too.
    EXPECT_NE(check().line().find(R"("staged": false)"), std::string::npos);
}

TEST_F(AppUpdateCheckTest, UpToDateRefusedAndUnreachable) {
    struct Case {
        std::string what;
        std::function<void(AppUpdateCheckTest&, AppQuestion&)> arrange;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"the same version", [](AppUpdateCheckTest& t, AppQuestion&) {
             // A copy is changed, so that the fixture's own manifest is still 1.5.0 when the next
             // case resets.
             Manifest same = t.manifest;
             same.version = "1.4.0";
             t.serve(same);
         }, R"({"result": "up-to-date", "current": "1.4.0", "channel": "stable"})"},
        {"a sequence below the accepted one", [](AppUpdateCheckTest& t, AppQuestion&) {
             State state = read_state(t.root.path());
             // The served manifest has sequence 7, below the accepted 8, so it is passed over
             // although its version is newer.
             state.sequence["stable"] = 8;
             ASSERT_TRUE(write_state(t.root.path(), state).ok());
         }, R"({"result": "up-to-date", "current": "1.4.0", "channel": "stable"})"},
        {"a release marked bad", [](AppUpdateCheckTest& t, AppQuestion&) {
             State state = read_state(t.root.path());
             state.bad = {"1.5.0"};
             ASSERT_TRUE(write_state(t.root.path(), state).ok());
         }, R"({"result": "up-to-date", "current": "1.4.0", "channel": "stable"})"},
        {"a signature that does not verify", [](AppUpdateCheckTest& t, AppQuestion&) {
             Release forged = t.release;
             // Changed after signing, and routed directly below, because serve would sign the
             // changed text anew.
             forged.manifest[forged.manifest.size() - 2] = ' ';
             t.server.route(QUERY_PATH, Answer{.body = release_to_json(forged)});
         }, R"({"result": "failed", "error": "refused")"},
        {"no server", [](AppUpdateCheckTest&, AppQuestion& q) { q.server = "http://127.0.0.1:1"; },
         R"({"result": "failed", "error": "unreachable")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the case before did to the installed files, the state and the served
        // release.
        reset();
        AppQuestion question;
        c.arrange(*this, question);
        const std::string line = check(question).line();
        // Compares only as much as the case gives: the failures stop after the error word and
        // leave the message open, while the up-to-date cases run to the closing brace.
        EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
        EXPECT_FALSE(fs::exists(root / "packages"));
    }
}

}  // namespace
}  // namespace kestrove
