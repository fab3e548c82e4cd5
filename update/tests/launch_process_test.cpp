// launch_process on Windows: a start that fails gives the system's code with its text.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

#include "system/os.hpp"
#include "system/win_process.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

TEST(LaunchProcess, AStartThatFailsGivesTheSystemsCodeAndItsText) {
    test::TempRoot root("launch");
    const fs::path not_a_program = root / "notes.exe";
    test::write_text(not_a_program, "plain text, not a program");
    const fs::path missing = root / "missing.exe";
    // The set-up: one file that is there but no program, one that is not there.
    ASSERT_TRUE(fs::is_regular_file(not_a_program));
    ASSERT_FALSE(fs::exists(missing));

    struct Case {
        const char* what;
        fs::path program;
        int code;
    };
    const Case cases[] = {
        {"a program that is not there", missing, ERROR_FILE_NOT_FOUND},
        {"a file that is no program", not_a_program, ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessLaunch launch;
        launch.program = c.program;
        launch.command_line = L"\"" + c.program.wstring() + L"\"";
        launch.flags = CREATE_NO_WINDOW;
        const auto started = launch_process(launch);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, std::error_code(c.code, std::system_category())) << started.error();
        EXPECT_EQ(started.error().text, os_error_text(c.code));
    }
}

}  // namespace
}  // namespace kestrove
#endif
