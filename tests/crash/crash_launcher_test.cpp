// A new launcher put in place killed at random moments. replace_launcher_once puts a
// new launcher over the installed one, as a waiting update does (asking it its
// generation first) or as setup copies itself, and is killed (SIGKILL;
// TerminateProcess on Windows) after a random delay spread over the whole run. After
// every kill root\Kestrove.exe must hold exactly the old launcher's bytes or the new
// one's: the shortcuts, the Run value and the uninstall entry start it.
//
// KESTROVE_CRASH_SEED repeats a run (the seed is printed); KESTROVE_CRASH_KILLS sets the
// number of kills of each kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

#include "base/text.hpp"
#include "crash_support.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"

#ifdef _WIN32
#include "process_runner.hpp"
#else
#include <sys/stat.h>
#endif

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::own_folder;
using namespace std::chrono_literals;

constexpr int DEFAULT_KILLS = 50;

// Launcher-sized bytes: different for the old and the new one all through.
std::string filler(char letter, std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += static_cast<char>(letter + i % 7);
    bytes.resize(size);
    return bytes;
}

class LauncherCrashTest : public ::testing::Test {
protected:
    test::TempRoot root_{"launcher-crash"};
    test::TempRoot source_{"launcher-new"};
    fs::path program_ = own_folder() / "replace_launcher_once";
    fs::path new_launcher_ = source_ / "launcher.exe";
    std::string old_bytes_ = filler('o', 2'400'000);
    std::string new_bytes_;

    void SetUp() override {
#ifdef _WIN32
        program_ += ".exe";
        // The fake launcher answers the generation question; its bytes pad it to a
        // launcher's size.
        new_bytes_ = test::read_text(test::programs_dir() / "fake_launcher.exe") + filler('n', 2'000'000);
        test::write_text(fs::path(new_launcher_) += ".answer", "print=kestrove-launcher 5\n");
#else
        new_bytes_ = "#!/bin/sh\nprintf 'kestrove-launcher 5\\n'\nexit 0\n#" + filler('n', 2'400'000) + "\n";
#endif
        test::write_text(new_launcher_, new_bytes_);
#ifndef _WIN32
        ::chmod(new_launcher_.c_str(), 0755);
#endif
    }

    void prepare() const {
        std::error_code ignored;
        fs::remove(root_.path() / OLD_LAUNCHER_NAME, ignored);
        fs::remove(root_.path() / NEW_LAUNCHER_NAME, ignored);
        ASSERT_TRUE(write_file_flushed(launcher_path(root_.path()), old_bytes_));
    }

    std::vector<std::string> arguments(bool put) const {
        std::vector<std::string> args{path_to_utf8(root_.path()), path_to_utf8(new_launcher_)};
        if (put) {
            args.insert(args.end(), {"put", "5"});
        } else {
            args.push_back("copy");
        }
        return args;
    }
};

TEST_F(LauncherCrashTest, TheInstalledLauncherIsAlwaysWhole) {
    const auto [seed, kills] = test::kill_plan(DEFAULT_KILLS);
    std::cout << "seed " << seed << " (KESTROVE_CRASH_SEED repeats it), " << kills << " kills of each kind"
              << std::endl;
    std::mt19937 random(seed);

    for (const bool put : {true, false}) {
        // Kills land from a tenth of a whole run to a fifth past it (median of three).
        std::array<std::chrono::milliseconds, 3> runs{};
        for (auto& took : runs) {
            prepare();
            const auto start = std::chrono::steady_clock::now();
            auto run = test::run_started(program_, arguments(put), 120s, 2ms);
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            ASSERT_TRUE(run && run->exited);
            ASSERT_EQ(run->output.rfind("replaced", 0), 0u) << run->output;
            ASSERT_EQ(test::read_text(launcher_path(root_.path())), new_bytes_);
        }
        std::sort(runs.begin(), runs.end());
        const auto earliest = runs[1] / 10;
        const auto latest = runs[1] + runs[1] / 5;

        int old_seen = 0, new_seen = 0;
        for (int kill = 0; kill < kills; ++kill) {
            prepare();
            const std::chrono::milliseconds delay(earliest.count() + random() % (latest - earliest + 1ms).count());
            auto run = test::run_started(program_, arguments(put), delay, 2ms);
            ASSERT_TRUE(run) << run.error().text;
            const std::string installed = test::read_text(launcher_path(root_.path()));
            const bool is_old = installed == old_bytes_;
            const bool is_new = installed == new_bytes_;
            ASSERT_TRUE(is_old || is_new) << (put ? "put" : "copy") << ", kill " << kill << " after " << delay.count()
                                          << " ms: Kestrove.exe holds " << installed.size() << " other bytes";
            old_seen += is_old;
            new_seen += is_new;
        }
        std::cout << (put ? "a waiting update's launcher put in place" : "setup copying itself") << ": " << kills
                  << " kills from " << earliest.count() << " to " << latest.count() << " ms, Kestrove.exe the old one "
                  << old_seen << " times, the new one " << new_seen << " times" << std::endl;
    }
}

}  // namespace
}  // namespace kestrove
