#pragma once
// An install root laid out for the real Kestrove.exe, run as the installed launcher.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.hpp"
#include "temp_root.hpp"

namespace kestrove::test {

class LauncherRoot {
public:
    // The root holds a copy of the build's Kestrove.exe, or of another of its programs
    // (such as short_watch_launcher.exe), named Kestrove.exe.
    explicit LauncherRoot(std::string_view label = "launcher", std::string_view program = "Kestrove.exe");
    // Ends whatever still runs from the root (launchers, apps) before removing it.
    ~LauncherRoot();
    const std::filesystem::path& path() const { return root_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return root_ / name; }

    // root\Kestrove.exe run with --root and the arguments; waits for its end.
    RunResult run(const std::vector<std::string>& args = {}, RunOptions options = {}) const;
    // The same, started without waiting.
    KernelHandle start(const std::vector<std::string>& args = {}, RunOptions options = {}) const;

    // Replaces current.json with this text.
    void write_state_text(const std::string& json) const;
    // The launcher log's lines, without their time and process prefix.
    std::vector<std::string> log_messages() const;

private:
    TempRoot root_;
};

// The messages of root's launcher log, without their time and process prefix.
std::vector<std::string> launcher_log_messages(const std::filesystem::path& root);

// True when the lines hold these messages in this order (others may stand between).
bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

}  // namespace kestrove::test
