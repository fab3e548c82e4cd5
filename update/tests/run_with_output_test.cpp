// run_with_output on Windows: a batch file is never started, whatever name Windows
// reads as one.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "process_runner.hpp"
#include "system/os.hpp"
#include "system/win_process.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A batch file that leaves a mark when cmd.exe runs it.
struct MarkingBatch {
    fs::path file;
    fs::path mark;

    MarkingBatch(const fs::path& folder, const std::string& name)
        : file(folder / path_from_utf8(name)), mark(folder / path_from_utf8(name + ".ran")) {
        test::write_text(file, "@echo ran> \"" + path_to_utf8(mark) + "\"\r\n");
    }
};

// The short 8.3 name of path, when the file system gives it one.
std::optional<fs::path> short_name(const fs::path& path) {
    std::wstring out(MAX_PATH, L'\0');
    const DWORD n = ::GetShortPathNameW(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0 || n >= out.size()) return std::nullopt;
    out.resize(n);
    if (fs::path(out).filename() == path.filename()) return std::nullopt;
    return fs::path(out);
}

TEST(RunWithOutput, NoNameOfABatchFileStartsIt) {
    test::TempRoot root("batch");
    const MarkingBatch bat(root.path(), "long signer name.bat");
    const MarkingBatch cmd(root.path(), "signer.cmd");

    // The set-up: started as a program, the batch file runs and leaves its mark, so
    // only the refusal keeps the forms below from running it.
    ProcessLaunch launch;
    launch.program = bat.file;
    launch.command_line = L"\"" + bat.file.wstring() + L"\"";
    launch.flags = CREATE_NO_WINDOW;
    auto started = launch_process(launch);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(test::wait_for_exit(*started, 30s).has_value());
    ASSERT_TRUE(fs::exists(bat.mark)) << "the batch file did not run: nothing below would show a refusal";
    fs::remove(bat.mark);

    const std::wstring bat_text = bat.file.wstring();
    const std::wstring cmd_text = cmd.file.wstring();
    const std::wstring bat_stem = bat_text.substr(0, bat_text.size() - 3);
    const std::wstring cmd_stem = cmd_text.substr(0, cmd_text.size() - 3);
    struct Case {
        std::wstring name;
        bool stream;  // Wine keeps no streams: such a name opens nothing there
    };
    std::vector<Case> cases = {
        {bat_text, false},
        {bat_stem + L"BAT", false},
        {cmd_stem + L"cMd", false},
        {bat_text + L".", false},
        {bat_text + L" ", false},
        {bat_stem + L"BAT. . ", false},
        {bat_text + L"::$DATA", true},
        {cmd_text + L"::$DATA", true},
        {bat_text + L" .::$DATA", true},
        {cmd_text + L":stream", true},
    };
    // Its short name, where the file system makes one (Wine does).
    if (const auto shortened = short_name(bat.file)) cases.push_back({shortened->wstring(), false});
    for (const Case& c : cases) {
        const std::string shown = from_wide(c.name);
        // The name reaches the batch file: Windows drops the dots and spaces at the end.
        if (!c.stream) ASSERT_NE(::GetFileAttributesW(c.name.c_str()), INVALID_FILE_ATTRIBUTES) << shown;
        const auto run = run_with_output(fs::path(c.name), {"x & echo y"}, 10s, 20ms);
        ASSERT_FALSE(run.ok()) << shown << " was started";
        EXPECT_FALSE(run.error().started) << shown;
        EXPECT_EQ(run.error().text, "a batch file is not started (cmd.exe would read its arguments as commands)")
            << shown;
        EXPECT_FALSE(fs::exists(bat.mark)) << shown;
        EXPECT_FALSE(fs::exists(cmd.mark)) << shown;
    }

    // A program whose name only holds ".bat" further in is run as the program it is.
    const fs::path program = root / "signer.bat.exe";
    fs::copy_file(test::programs_dir() / "fake_launcher.exe", program);
    test::write_text(fs::path(program) += ".answer", "print=signed\n");
    const auto ran = run_with_output(program, {"--generation"}, 30s, 20ms);
    ASSERT_TRUE(ran.ok()) << ran.error().text;
    EXPECT_TRUE(ran->exited);
    EXPECT_EQ(ran->output, "signed");
}

}  // namespace
}  // namespace kestrove
#endif
