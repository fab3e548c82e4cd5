// Launchers of two profiles at work on one install root at the same time.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "base/text.hpp"
#include "folder_tree.hpp"
#include "launcher_root.hpp"
#include "release_maker.hpp"
#include "stand_in.hpp"
#include "store/layout.hpp"
#include "store/state.hpp"
#include "wait_until.hpp"

namespace kestrove {
namespace {

using namespace std::chrono_literals;
using test::contains_in_order;

bool lists(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// Profile b starts 1.0.0, whose app comes up late. Meanwhile profile a installs a
// waiting update, runs it, marks it good and sweeps: b's running release is no longer
// named by the state, yet stays whole. When b's app comes up, b records it good in the
// state as it is then, keeping a's install and its sequence.
TEST(TwoProfiles, NeitherUndoesTheOthersStateAndARunningReleaseSurvivesTheSweep) {
    test::LauncherRoot root("profiles");
    const auto release_folder = test::install_stand_in(root.path(), "1.0.0", {"late-up 15000 0"});
    root.write_state_text(R"({"current": "1.0.0", "sequence": {"stable": 1}, "channel": "stable"})");

    const std::vector<std::string> no_server = {"--server", "http://127.0.0.1:1"};
    std::vector<std::string> b_args = {"--profile", "b"};
    b_args.insert(b_args.end(), no_server.begin(), no_server.end());
    KernelHandle b = root.start(b_args);
    ASSERT_TRUE(b);
    ASSERT_TRUE(test::wait_until([&] { return test::read_app_starts(root.path()).size() == 1; }, 30s));
    const auto files_before = test::folder_tree(release_folder);

    test::place_release(root / "packages", test::make_release({"1.1.0", "stable", 2, {"up-exit 0"}}), "stable");
    std::vector<std::string> a_args = {"--profile", "a"};
    a_args.insert(a_args.end(), no_server.begin(), no_server.end());
    const auto a = root.run(a_args);
    EXPECT_TRUE(a.exited);
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"installed waiting update 1.1.0 (stable)", "starting 1.1.0",
                                                        "1.1.0 is up: good", "1.1.0 ended with code 0"}));
    ASSERT_FALSE(test::wait_for_exit(b, 0ms)) << "b's app was still running through a's sweep";
    EXPECT_EQ(test::folder_tree(release_folder), files_before) << "the running release is whole";
    EXPECT_FALSE(std::filesystem::exists(root / "app-1.0.0.removing"));
    EXPECT_EQ(read_state(root.path()).current, "1.1.0");

    EXPECT_EQ(test::wait_for_exit(b, 60s), 0L);
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"1.0.0 is up: good", "1.0.0 ended with code 0"}));
    const State state = read_state(root.path());
    EXPECT_EQ(state.current, "1.1.0") << "a's install stays current";
    EXPECT_EQ(accepted_sequence(state, "stable"), 2u);
    EXPECT_TRUE(lists(state.good, "1.0.0"));
    EXPECT_TRUE(lists(state.good, "1.1.0"));
}

}  // namespace
}  // namespace kestrove
