// The everyday start with releases from a loopback update server and waiting updates.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/text.hpp"
#include "launcher_root.hpp"
#include "release_maker.hpp"
#include "stand_in.hpp"
#include "store/state.hpp"
#include "test_http_server.hpp"
#include "wait_until.hpp"

namespace kestrove {
namespace {

using test::contains_in_order;
using Lines = std::vector<std::string>;

// Runs the launcher against a temporary install root and checks how it repairs, updates, restarts
// or hands over. Each test first sets up the root, the loopback server or both, then makes one
// launcher run and waits for its exit code. After that it reads the outcome from the log, the
// state file, the recorded app starts and the server's request list. The root and the server
// belong to the fixture, so no test sees another's state or requests.
class EverydayUpdate : public ::testing::Test {
protected:
    test::LauncherRoot root{"update"};
    test::TestHttpServer server;

    // Reads the state of the root at the moment of the call, so a test that checks what a run
    // stored must call it after run().
    State state() const { return read_state(root.path()); }
    test::RunResult run(std::vector<std::string> args = {}) {
        // The server option goes in front, so a test's own arguments keep their order behind it.
        args.insert(args.begin(), {"--server", server.url()});
        return root.run(args);
    }
};

TEST_F(EverydayUpdate, NothingInstalledIsRepairedFromTheServer) {
    const auto made = test::make_release({"1.0.0", "stable", 3, {"up-exit 0"}});
    test::serve_release(server, made, "stable");
    EXPECT_EQ(run().exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"no installed version: repairing", "installed 1.0.0 from stable", "starting 1.0.0",
                                   "1.0.0 is up: good", "1.0.0 ended with code 0"}));
    const State s = state();
    EXPECT_EQ(s.current, "1.0.0");
    // The 3 is the sequence given in the recipe above: installing a release also records its
    // sequence as accepted for its channel.
    EXPECT_EQ(accepted_sequence(s, "stable"), 3u);
    EXPECT_FALSE(std::filesystem::exists(root / "packages" / made.package_name)) << "the package is removed";
}

TEST_F(EverydayUpdate, RepairAsksForTheStateFilesChannel) {
    test::serve_release(server, test::make_release({"2.0.0-beta.1", "beta", 1, {"up-exit 0"}}), "beta");
    // The state names a channel but no current release, so this is still a repair. No --channel is
    // passed, which leaves the file as the source of "beta".
    root.write_state_text(R"({"channel": "beta"})");
    EXPECT_EQ(run().exit_code, 0);
    EXPECT_EQ(server.requests_for("/api/v1/updates/windows-x64/beta").size(), 1u);
    EXPECT_EQ(state().current, "2.0.0-beta.1");
}

TEST_F(EverydayUpdate, GoodReleaseFailingTwiceIsRepairedOnce) {
    test::install_stand_in(root.path(), "1.0.0", {"exit 3"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    // The server offers the same version that is installed. A repair may put 1.0.0 over itself,
    // where an update would need something newer.
    test::serve_release(server, test::make_release({"1.0.0", "stable", 1, {"up-exit 0"}}), "stable");
    EXPECT_EQ(run().exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"1.0.0 did not start (ended with code 3), attempt 1",
                                   "1.0.0 did not start (ended with code 3), attempt 2", "installed 1.0.0 from stable",
                                   "starting 1.0.0", "1.0.0 ended with code 0"}));
}

TEST_F(EverydayUpdate, CrashAfterComingUpInstallsANewerReleaseForTheNextStart) {
    test::install_stand_in(root.path(), "1.0.0", {"up-crash"});
    // The accepted sequence is 1 and the server offers 2, so the release counts as newer.
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"], "sequence": {"stable": 1}})");
    test::serve_release(server, test::make_release({"1.1.0", "stable", 2, {"up-exit 0"}}), "stable");
    EXPECT_EQ(run().exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"1.0.0 ended with code -1073741819 (crash note)",
                                   "installed 1.1.0 after the error; the next start runs it", "end (0)"}));
    const State s = state();
    EXPECT_EQ(s.current, "1.1.0");
    EXPECT_EQ(s.previous, "1.0.0");
    EXPECT_EQ(test::read_app_starts(root.path()).size(), 1u) << "the new release waits for the next start";
}

TEST_F(EverydayUpdate, OlderReleaseOnTheServerIsNotInstalledAfterACrash) {
    test::install_stand_in(root.path(), "1.1.0", {"up-exit 1"});
    root.write_state_text(R"({"current": "1.1.0", "good": ["1.1.0"], "sequence": {"stable": 5}})");
    // The version is higher (1.2.0 over 1.1.0) but the sequence is lower (4 under the accepted 5).
    // The sequence decides, so the release is refused.
    test::serve_release(server, test::make_release({"1.2.0", "stable", 4, {"up-exit 0"}}), "stable");
    EXPECT_EQ(run().exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"1.1.0 ended with code 1 (crash note)",
                                                        "no newer release to replace it"}));
    // The refusal comes before the download: the package is never asked for.
    EXPECT_TRUE(server.requests_for("/api/v1/updates/windows-x64/stable/1.2.0/kestrove-1.2.0-full.zip").empty());
}

TEST_F(EverydayUpdate, RestartIntoAWaitingUpdateLeftByTheApp) {
    test::install_stand_in(root.path(), "1.0.0", {"up-leave-update"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    // The release lies in "pending", not in "packages", where a waiting release is installed
    // before the app starts. Here 1.0.0 has to run first and ask for the restart.
    test::place_release(root / "pending", test::make_release({"1.1.0", "stable", 1, {"up-exit 0"}}), "stable");
    EXPECT_EQ(run().exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"1.0.0 asked to restart for its update", "installed waiting update 1.1.0 (stable)",
                                   "starting 1.1.0", "1.1.0 is up: good", "1.1.0 ended with code 0"}));
    const auto starts = test::read_app_starts(root.path());
    // Stops the test here if the second start is missing, as starts[1] is read next.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].vars.at("KS_UPDATE_FAILED"), "<unset>");
    EXPECT_FALSE(std::filesystem::exists(root / "packages" / "stable.json"));
    // Its field report of 1.1.0 may reach the server (or be abandoned with the launcher's end).
    for (const auto& request : server.requests()) {
        // rfind with position 0 matches only at the beginning, so this tests for a prefix. With no
        // requests at all the loop checks nothing and the test passes.
        EXPECT_EQ(request.path.rfind("/api/v1/reports/", 0), 0u)
            << "the everyday road asks the server nothing, its reports aside: " << request.target;
    }
}

TEST_F(EverydayUpdate, WaitingReleaseCarryingANewerLauncherIsHandedOver) {
    test::install_stand_in(root.path(), "1.0.0");
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    test::ReleaseRecipe recipe{"1.1.0", "stable", 1, {"up-exit 0"}};
    recipe.launcher_answer = "kestrove-launcher 5";
    // Same generation as in the answer text. It must be above the running launcher's own for a
    // handover.
    recipe.launcher = 5;
    test::place_release(root / "packages", test::make_release(recipe), "stable");
    // Calls root.run directly, so no --server is among the arguments compared below. The channel
    // is given twice to show that the last one wins and is passed on once.
    EXPECT_EQ(root.run({"--channel", "beta", "--channel", "stable", "--foo", "--profile", "work"}).exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"installed waiting update 1.1.0 (stable)",
                                                        "a newer launcher is in place: handing over", "end (0)"}));
    EXPECT_TRUE(test::read_app_starts(root.path()).empty()) << "the old launcher starts nothing";
    // Windows lets a running program be renamed but not overwritten, so the old launcher stays
    // under this name.
    EXPECT_TRUE(std::filesystem::exists(root / "Kestrove.exe.old"));
    // The new launcher (a test launcher) records its arguments when it runs.
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(root / "Kestrove.exe.ran"); }));
    Lines ran;
    std::istringstream in(test::read_text(root / "Kestrove.exe.ran"));
    for (std::string line; std::getline(in, line);) ran.push_back(line);
    EXPECT_EQ(ran, (Lines{"--root", path_to_utf8(root.path()), "--channel", "stable", "--foo", "--profile", "work"}));
    EXPECT_EQ(state().current, "1.1.0");
}

}  // namespace
}  // namespace kestrove
