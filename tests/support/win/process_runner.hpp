#pragma once
// Starting Windows programs from tests.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system/win_handles.hpp"
#include "win/environment.hpp"

namespace kestrove::test {

struct RunOptions {
    EnvironmentChanges env;  // set (value) or remove (none) in a copy of ours
    std::optional<std::filesystem::path> working_dir;
    bool capture_stdout = false;                            // through a file (pipes are unreliable under Wine)
    void* std_input = nullptr;                              // a handle given as standard input (the caller keeps it)
    std::chrono::milliseconds timeout{60000};
};

struct RunResult {
    bool exited = false;   // false: still running at the timeout (then terminated)
    long exit_code = -1;
    std::string output;    // standard output, when captured
};

// Runs a program to its end (or the timeout) and gives its exit code and output.
RunResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Starts a program without waiting; the process handle is returned.
KernelHandle start_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const RunOptions& options = {});

// Waits for a started program; none when it did not end in time.
std::optional<long> wait_for_exit(const KernelHandle& process, std::chrono::milliseconds timeout);

// The folder holding the test programs and Kestrove.exe.
std::filesystem::path programs_dir();

}  // namespace kestrove::test

namespace kestrove::test {

// Ends every process whose program lies under the folder (apps left running by a test).
void end_processes_under(const std::filesystem::path& folder);

}  // namespace kestrove::test
