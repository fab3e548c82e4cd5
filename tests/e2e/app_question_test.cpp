// The real Kestrove.exe asked --check-update and --stage-update, as an app asks its
// installed launcher.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_root.hpp"
#include "release_maker.hpp"
#include "session_lock.hpp"
#include "stand_in.hpp"
#include "wait_until.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// getline drops each newline, so text that ends in one gives no empty last line, and an unfinished
// last line is still returned. Empty text gives an empty vector, on which a caller must not use
// back().
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The progress lines are progress, ten a second at most, the last of them complete.
void expect_progress_then(const std::vector<std::string>& lines, const std::string& result_start) {
    // The size check guards the size() - 2 below. Being fatal, it leaves this helper only; the
    // calling test goes on to its next check.
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // rfind with position 0 can match only at the start of the line, so this is a starts-with
        // test that does not search the rest.
        EXPECT_EQ(lines[i].rfind(R"({"progress": {"received": )", 0), 0u) << lines[i];
    }
    const std::string& last = lines[lines.size() - 2];
    // The first ": {" follows "progress"; from there 3 characters plus the 12 of the "received"
    // key and its separator make 15. In {"progress": {"received": 500, "total": 500}} it is found
    // at 11, the number starts at 26 and the comma is at 29, which leaves 3 characters: 500.
    const auto received = last.substr(last.find(": {") + 15, last.find(',') - last.find(": {") - 15);
    // The closing braces are part of the match, so a received of 500 does not pass against a total
    // of 5000.
    EXPECT_NE(last.find(R"("total": )" + received + "}}"), std::string::npos) << last;
    EXPECT_EQ(lines.back().rfind(result_start, 0), 0u) << lines.back();
}

TEST(AppQuestionProgram, TheInstalledLauncherAnswersOneLineAndStartsNothing) {
    test::LauncherRoot root("question");
    // Plain text is enough for the installed version, because asking for an update must not start
    // it.
    test::write_text(root / "app-1.0.0" / "kestrove.exe", "stands in");
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"], "channel": "stable"})");
    test::TestHttpServer server;
    test::serve_release(server, test::make_release({"1.1.0", "stable", 2, {"up-exit 0"}}), "stable");

    test::RunOptions o;
    o.capture_stdout = true;
    const auto r = test::run_program(root / "Kestrove.exe", {"--check-update", "--server", server.url()}, o);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.rfind(R"({"result": "available", "version": "1.1.0", "channel": "stable", "current": "1.0.0")", 0),
              0u)
        << r.output;
    // The first newline has to be the last character. Empty output would also satisfy this, as
    // both sides would be npos, but the check of the answer's start has already failed then.
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;  // one line, ended
    const auto log = root.log_messages();
    // One message for the whole run also shows that no start was logged. The check is fatal
    // because log[0] is read next.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("check-update: 1.1.0 available (stable): ", 0), 0u) << log[0];
    // Asking only looks: nothing of the release may be downloaded.
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_FALSE(fs::exists(root / "stand-in-starts.txt"));
}

// A release in a staged rollout that this install is not in yet: held back, said in the
// log; the user's own asking takes it.
TEST(AppQuestionProgram, AReleaseHeldBackByItsRolloutIsLoggedAndTheUserMayTakeIt) {
    const test::SessionLock session;  // no other test's UpdateRing policy meanwhile
    test::LauncherRoot root("rollout");
    test::write_text(root / "app-1.0.0" / "kestrove.exe", "stands in");
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"], "channel": "stable"})");
    // Its bucket for 1.1.0 is 67.
    test::write_text(root / "data" / "install-id", "0123456789abcdef0123456789abcdef");
    test::TestHttpServer server;
    test::ReleaseRecipe recipe{"1.1.0", "stable", 2, {"up-exit 0"}};
    // The install's bucket, 67, lies outside a rollout of 50 percent, so the plain question must
    // not offer 1.1.0.
    recipe.rollout = 50;
    test::serve_release(server, test::make_release(recipe), "stable");

    test::RunOptions o;
    o.capture_stdout = true;
    const auto held = test::run_program(root / "Kestrove.exe", {"--check-update", "--server", server.url()}, o);
    ASSERT_TRUE(held.exited);
    EXPECT_EQ(held.exit_code, 3) << held.output;
    EXPECT_EQ(held.output,
              "{\"result\": \"up-to-date\", \"current\": \"1.0.0\", \"channel\": \"stable\", \"held_back\": 50}\n");
    // Same install, same server and same rollout: only --now differs from the run before, so it
    // alone accounts for the other answer.
    const auto now = test::run_program(root / "Kestrove.exe", {"--check-update", "--server", server.url(), "--now"}, o);
    ASSERT_TRUE(now.exited);
    EXPECT_EQ(now.exit_code, 0) << now.output;
    EXPECT_EQ(now.output.rfind(R"({"result": "available", "version": "1.1.0")", 0), 0u) << now.output;
    const auto log = root.log_messages();
    ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], "check-update: 1.1.0 held back: its rollout is 50% (stable); up to date on 1.0.0");
    EXPECT_EQ(log[1].rfind("check-update: 1.1.0 available (stable): ", 0), 0u) << log[1];
}

TEST(AppQuestionProgram, AProgramOutsideAnInstallRootAnswersUsage) {
    test::TempRoot folder("not-a-root");
    // The launcher is copied alone, with no state and no app folder beside it, so its folder is
    // not an install root.
    fs::copy_file(test::programs_dir() / "Kestrove.exe", folder / "Kestrove.exe");
    test::RunOptions o;
    o.capture_stdout = true;
    const auto r = test::run_program(folder / "Kestrove.exe", {"--check-update"}, o);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "{\"result\": \"usage\", \"error\": \"usage\", \"message\": \"only the installed launcher of an "
                        "install root answers --check-update\"}\n");
    EXPECT_FALSE(fs::exists(folder / "data"));
}

// The app, run by the everyday launcher, stages its update through the launcher while it
// runs and asks for its restart: the launcher installs it and starts it.
TEST(AppQuestionProgram, TheAppStagesItsUpdateAndTheRestartStartsIt) {
    test::LauncherRoot root("stage");
    test::TestHttpServer server;
    const auto made = test::make_release({"1.1.0", "stable", 2, {"up-exit 0"}});
    test::serve_release(server, made, "stable");
    // The server has to be running before this, since its address becomes part of what the
    // installed app is told to do.
    test::install_stand_in(root.path(), "1.0.0", {"up-stage " + server.url()});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"], "channel": "stable"})");

    // This one run of the launcher covers both versions: 1.0.0 stages and asks for its restart,
    // then 1.1.0 is installed, started and ends with 0.
    const auto r = root.run();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    expect_progress_then(lines_of(test::read_text(root / "stand-in-stage.txt")),
                         R"({"result": "staged", "version": "1.1.0", "channel": "stable", "fetched_bytes": )");
    EXPECT_TRUE(test::contains_in_order(
        root.log_messages(), {"starting 1.0.0", "stage-update: 1.1.0 staged as its whole package",
                              "stage-update: 1.1.0 waits for the app's restart (stable), " +
                                  std::to_string(made.package_bytes.size()) + " bytes fetched",
                              "1.0.0 asked to restart for its update",
                              "installed waiting update 1.1.0 (stable)", "starting 1.1.0", "1.1.0 is up: good"}))
        << ::testing::PrintToString(root.log_messages());
    const auto starts = test::read_app_starts(root.path());
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].folder.find("app-1.1.0"), std::string::npos);
}

// Closing the pipe given as standard input cancels a stage, which keeps what arrived;
// a stage whose input is no pipe is not watched, and goes on from it.
TEST(AppQuestionProgram, ClosingTheInputPipeCancelsAStage) {
    test::LauncherRoot root("cancel");
    test::write_text(root / "app-1.0.0" / "kestrove.exe", "stands in");
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"], "channel": "stable"})");
    test::TestHttpServer server;
    const auto made = test::make_release({"1.1.0", "stable", 2, {"up-exit 0"}});
    test::serve_release(server, made, "stable");
    const std::string package_path = "/api/v1/updates/windows-x64/stable/1.1.0/" + made.package_name;
    // The package must be larger than this, or the download would finish before it could stall and
    // be cancelled.
    const std::size_t sent = 65536;
    server.route(package_path, test::Answer{.body = made.package_bytes, .honour_range = true, .stop_after = sent,
                                            .stall = true});

    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // With null attributes neither end is inheritable. A copy of the write end in the launcher
    // would keep the pipe open after this test closes its own.
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    test::RunOptions o;
    o.capture_stdout = true;
    o.std_input = read_end;
    std::optional<test::RunResult> cancelled;
    // run_program returns only when the launcher has ended, so it needs its own thread while this
    // one watches the download and closes the pipe. The result is read only after the join.
    std::thread asking([&] {
        cancelled = test::run_program(root / "Kestrove.exe", {"--stage-update", "--server", server.url()}, o);
    });
    const fs::path part = root / "packages" / (made.package_name + ".part");
    const bool arrived = test::wait_until(
        [&] {
            // The part file may not exist yet; with an error code file_size reports that without
            // throwing, and the wait goes on.
            std::error_code ec;
            return fs::file_size(part, ec) == sent && !ec;
        },
        30s);
    ::CloseHandle(write_end);  // the app cancels
    // The join comes before the fatal checks: returning from the test with the thread still
    // joinable would end the whole test program.
    asking.join();
    ::CloseHandle(read_end);
    ASSERT_TRUE(arrived) << "the package's first bytes never arrived";
    ASSERT_TRUE(cancelled && cancelled->exited);
    EXPECT_EQ(cancelled->exit_code, 1);
    EXPECT_EQ(lines_of(cancelled->output).back(), R"({"result": "cancelled"})") << cancelled->output;
    EXPECT_FALSE(fs::exists(root / "packages" / "stable.json"));
    // These kept bytes are what the second run continues from.
    EXPECT_EQ(fs::file_size(part), sent);

    server.end_stalls();
    // The same path now answers without stopping, and still honours ranges, so the rest can be
    // asked for from byte 65536.
    server.route(package_path, test::Answer{.body = made.package_bytes, .honour_range = true});
    test::RunOptions plain;
    plain.capture_stdout = true;
    const auto r = test::run_program(root / "Kestrove.exe", {"--stage-update", "--server", server.url()}, plain);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Only the missing bytes may be counted: for a package of 200000 bytes that is 134464. The
    // comma after the number keeps a longer number from matching.
    expect_progress_then(lines_of(r.output), R"({"result": "staged", "version": "1.1.0", "channel": "stable", "fetched_bytes": )" +
                                                 std::to_string(made.package_bytes.size() - sent) + ", ");
    // The kept part and the newly fetched rest must join into exactly the published package.
    EXPECT_EQ(test::read_text(root / "packages" / made.package_name), made.package_bytes);
}

}  // namespace
}  // namespace kestrove
