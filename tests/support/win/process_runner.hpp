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

class ProcessGroup;

struct RunOptions {
    EnvironmentChanges env;  // set (value) or remove (none) in a copy of ours
    std::optional<std::filesystem::path> working_dir;
    bool capture_stdout = false;                            // through a file (pipes are unreliable under Wine)
    void* std_input = nullptr;                              // a handle given as standard input (the caller keeps it)
    std::chrono::milliseconds timeout{60000};
    const ProcessGroup* group = nullptr;                    // started inside this group (see below)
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

// A job object that holds a program started in it (RunOptions::group) and every
// process that program starts in turn. Once all of them have ended, whatever the
// program set going (an app, a clean-up shell) has done all it would do, so a test
// can judge what did not happen without waiting a fixed time. The processes are not
// ended when the group goes.
class ProcessGroup {
public:
    ProcessGroup();
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    // Waits until no process of the group runs; false when one still ran at the limit.
    bool wait_until_all_ended(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // How many processes have been in the group, ended ones included: 0 when the
    // program could not be put in it.
    unsigned long processes() const;
    void* job() const { return job_.get(); }

private:
    KernelHandle job_;
};

// The folder holding the test programs and Kestrove.exe.
std::filesystem::path programs_dir();

}  // namespace kestrove::test

namespace kestrove::test {

// Ends every process whose program lies under the folder (apps left running by a test).
void end_processes_under(const std::filesystem::path& folder);

}  // namespace kestrove::test
