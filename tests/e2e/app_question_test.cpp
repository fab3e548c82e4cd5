// The real Kestrove.exe asked --check-update, as an app asks its installed launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_root.hpp"
#include "release_maker.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

TEST(AppQuestionProgram, TheInstalledLauncherAnswersOneLineAndStartsNothing) {
    test::LauncherRoot root("question");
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
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;  // one line, ended
    const auto log = root.log_messages();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("check-update: 1.1.0 available (stable): ", 0), 0u) << log[0];
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_FALSE(fs::exists(root / "stand-in-starts.txt"));
}

TEST(AppQuestionProgram, AProgramOutsideAnInstallRootAnswersUsage) {
    test::TempRoot folder("not-a-root");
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

}  // namespace
}  // namespace kestrove
