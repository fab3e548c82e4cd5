// The real Kestrove.exe, run as a user or another launcher would run it.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>

#include "base/text.hpp"
#include "box_answer.hpp"
#include "process_runner.hpp"
#include "session_lock.hpp"
#include "stand_in.hpp"
#include "temp_root.hpp"
#include "wait_until.hpp"
#include "win/registry.hpp"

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

// DLLs dropped beside the setup file under the names of system DLLs (as a stranger could
// drop them into a downloads folder) are never loaded: not by a quiet setup that cannot
// reach its server (progress window, then the error box), not by the choices page and
// the progress window after it, not by the box for a missing option value. Wine is
// told to prefer such DLLs, as Windows does; dll_search_probe shows that a program
// that does not restrict its search then loads them.
TEST(Entry, DllsPlantedBesideTheProgramAreNotLoaded) {
    namespace fs = std::filesystem;
    const test::SessionLock lock;
    test::TempRoot folder("planted");
    const fs::path exe = folder / "Kestrove.exe";
    fs::copy_file(kestrove_exe(), exe);
    fs::copy_file(test::programs_dir() / "dll_search_probe.exe", folder / "dll_search_probe.exe");
    const std::vector<std::string> names{"winhttp.dll", "version.dll",  "uxtheme.dll", "crypt32.dll", "bcrypt.dll",
                                         "msimg32.dll", "comctl32.dll", "jsproxy.dll", "dwmapi.dll"};
    for (const std::string& name : names) fs::copy_file(test::programs_dir() / "planted.dll", folder / name);
    // Wine takes its own DLLs first unless told otherwise for the program.
    const std::string wine_defaults = "Software\\Wine\\AppDefaults\\";
    for (const char* program : {"Kestrove.exe", "dll_search_probe.exe"}) {
        const auto overrides = create_key(HKEY_CURRENT_USER, wine_defaults + program + "\\DllOverrides");
        for (const std::string& name : names) {
            (void)set_string_value(overrides->get(), name.substr(0, name.find('.')), "native,builtin");
        }
    }
    struct Restore {
        std::string defaults;
        ~Restore() {
            for (const char* program : {"Kestrove.exe", "dll_search_probe.exe"}) {
                ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(defaults + program).c_str());
            }
        }
    } restore{wine_defaults};
    test::RunOptions o;
    o.working_dir = folder.path();
    const auto loaded = [&] {
        std::vector<std::string> found;
        for (const std::string& name : names) {
            if (fs::exists(folder / (name + ".loaded"))) found.push_back(name);
        }
        return found;
    };

    const auto probe = test::run_program(folder / "dll_search_probe.exe", {"version.dll"}, o);
    EXPECT_EQ(probe.exit_code, 0);
    ASSERT_EQ(loaded(), std::vector<std::string>{"version.dll"}) << "the planted DLL does not load: nothing is shown";
    fs::remove(folder / "version.dll.loaded");

    const std::string root = path_to_utf8(folder / "root");
    auto box = std::async(std::launch::async, [] { return test::answer_box("Kestrove setup", IDOK); });
    const auto setup =
        test::run_program(exe, {"--quiet", "--root", root, "--server", "http://127.0.0.1:1", "--no-register"}, o);
    EXPECT_TRUE(box.get().has_value()) << "the setup's error box";
    EXPECT_EQ(setup.exit_code, 1);

    // The choices page, accepted with Enter: the progress window, then the error box.
    auto page_box = std::async(std::launch::async, [] { return test::answer_box("Kestrove setup", IDOK); });
    const KernelHandle page =
        test::start_program(exe, {"--root", root, "--server", "http://127.0.0.1:1", "--no-register"}, o);
    HWND window = nullptr;
    EXPECT_TRUE(test::wait_until([&] { return (window = ::FindWindowW(L"KestroveSetupChoices", nullptr)) != nullptr; }));
    if (window != nullptr) ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(page_box.get().has_value()) << "the error box after the choices page";
    EXPECT_EQ(test::wait_for_exit(page, std::chrono::seconds(30)), 1) << "the choices page, accepted";

    auto missing = std::async(std::launch::async, [] { return test::answer_box("Kestrove", IDOK); });
    const auto option = test::run_program(exe, {"--root"}, o);
    EXPECT_TRUE(missing.get().has_value()) << "the missing-value box";
    EXPECT_EQ(option.exit_code, 2);

    // The folder as an install root: the everyday start, and the app's question (WinHTTP).
    test::install_stand_in(folder.path(), "1.0.0", {"up-exit 0"});
    test::write_text(folder / "current.json", R"({"current": "1.0.0", "good": ["1.0.0"]})");
    const auto everyday = test::run_program(exe, {"--root", path_to_utf8(folder.path()), "--server",
                                                  "http://127.0.0.1:1"}, o);
    EXPECT_EQ(everyday.exit_code, 0);
    EXPECT_EQ(test::read_app_starts(folder.path()).size(), 1u) << "the everyday start ran the app";
    test::RunOptions asked = o;
    asked.capture_stdout = true;
    const auto question = test::run_program(exe, {"--check-update", "--server", "http://127.0.0.1:1"}, asked);
    EXPECT_EQ(question.exit_code, 1) << question.output;
    EXPECT_NE(question.output.find("\"error\": \"unreachable\""), std::string::npos) << question.output;

    EXPECT_EQ(loaded(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrove
