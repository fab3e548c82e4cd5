// The real Kestrove.exe, run as a user or another launcher would run it.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>

#include "box_answer.hpp"
#include "process_runner.hpp"
#include "session_lock.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

std::filesystem::path kestrove_exe() { return test::programs_dir() / "Kestrove.exe"; }

TEST(Generation, AnswersOnlyAsTheFirstArgument) {
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {{{"--generation"}}, {{"--generation", "--root", "C:\\x"}}, {{"--generation", "--setup"}}};
    for (const Case& c : cases) {
        test::RunOptions o;
        o.capture_stdout = true;
        const auto r = test::run_program(kestrove_exe(), c.args, o);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, "kestrove-launcher 4\n");
    }
}

TEST(Generation, AnsweredWithoutStandardOutput) {
    const auto r = test::run_program(kestrove_exe(), {"--generation"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Entry, MissingValueShowsTheOptionAndExitsWith2) {
    const test::SessionLock lock;
    test::TempRoot root("entry");
    auto box = std::async(std::launch::async, [] { return test::answer_box("Kestrove", IDOK); });
    const auto r = test::run_program(kestrove_exe(), {"--root", root.path().string(), "--channel"});
    const auto answered = box.get();

    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->text, "--channel needs a value");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 2);
    // The log was not open yet: nothing written under the root.
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace kestrove
