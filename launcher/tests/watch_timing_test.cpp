// The watch's time limits, with a short up timeout so the cases run in seconds.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "common/log.hpp"
#include "everyday/everyday_start.hpp"
#include "launcher_root.hpp"
#include "stand_in.hpp"
#include "store/state.hpp"

namespace kestrove {
namespace {

using test::contains_in_order;

// Only these two limits are replaced; every other member of Timing keeps its default. At 50 ms a
// poll, about 20 polls fit in the 1000 ms limit, which the log reports as "silent for 1s".
Timing short_timing() {
    Timing t;
    t.up_timeout = std::chrono::milliseconds(1000);
    t.watch_poll = std::chrono::milliseconds(50);
    return t;
}

// Goes through parse_options as a command line would; value() relies on these fixed arguments
// parsing. app_args is built last because it is derived from the finished options. The server is a
// loopback port where normally nothing listens.
Options options_for(const std::filesystem::path& root) {
    auto o = parse_options({"--root", path_to_utf8(root), "--server", "http://127.0.0.1:1"});
    Options options = o.value();
    options.app_args = build_app_args(options);
    return options;
}

// Cuts each log line after its first "] ", so cases compare messages without the prefix. Every
// line must contain that mark.
std::vector<std::string> log_messages(const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::istringstream in(test::read_text(root / "data" / "logs" / "launcher.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
}

TEST(WatchTiming, SilentReleaseNotYetGoodIsTerminatedTwiceThenBad) {
    test::TempRoot root("silent");
    open_log(root.path());
    test::install_stand_in(root.path(), "1.1.0", {"hang"});
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    // 1.1.0 is current but not in "good", so its silence counts as a failed start; "previous"
    // gives the release to go back to.
    test::write_text(root / "current.json", R"({"current": "1.1.0", "previous": "1.0.0", "good": ["1.0.0"]})");
    EXPECT_EQ(run_everyday_start(root.path(), options_for(root.path()), short_timing()), EverydayEnd::Done);
    EXPECT_TRUE(contains_in_order(log_messages(root.path()),
                                  {"1.1.0 did not start (silent for 1s), attempt 1",
                                   "1.1.0 did not start (silent for 1s), attempt 2",
                                   "1.1.0 is bad; going back to 1.0.0", "starting 1.0.0"}));
    // Read again from disk, so the bad mark must have been saved, not just logged.
    EXPECT_TRUE(is_bad(read_state(root.path()), *parse_version("1.1.0")));
    test::end_processes_under(root.path());
}

TEST(WatchTiming, SilentGoodReleaseCountsAsUp) {
    test::TempRoot root("silentgood");
    open_log(root.path());
    test::install_stand_in(root.path(), "1.0.0", {"wait-exit 2000 0"});
    test::write_text(root / "current.json", R"({"current": "1.0.0", "good": ["1.0.0"]})");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_everyday_start(root.path(), options_for(root.path()), short_timing()), EverydayEnd::Done);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900)) << "waited for the end";
    EXPECT_TRUE(contains_in_order(log_messages(root.path()), {"starting 1.0.0", "1.0.0 ended with code 0"}));
    // One start only: the silence led to no second attempt.
    EXPECT_EQ(test::read_app_starts(root.path()).size(), 1u);
}

TEST(WatchTiming, UpFileJustBeforeTheLimitCountsAsUp) {
    test::TempRoot root("late");
    open_log(root.path());
    test::install_stand_in(root.path(), "1.0.0", {"late-up 2000 0"});
    // With no "good" list, only the up file can make 1.0.0 good.
    test::write_text(root / "current.json", R"({"current": "1.0.0"})");
    // A wider limit than the other cases, so that a loaded machine cannot push the up
    // file past it.
    Timing timing = short_timing();
    timing.up_timeout = std::chrono::milliseconds(4000);
    EXPECT_EQ(run_everyday_start(root.path(), options_for(root.path()), timing), EverydayEnd::Done);
    EXPECT_TRUE(contains_in_order(log_messages(root.path()), {"1.0.0 is up: good", "1.0.0 ended with code 0"}));
}

}  // namespace
}  // namespace kestrove
