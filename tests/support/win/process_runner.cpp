/*
 * Starts programs for tests, waits for them, and can follow one together with its descendants
 * through a job object. Both run_program and start_program go through start, which prepares the
 * launch, tries again after one kind of failure and, when a group is given, puts the suspended
 * process into the job before its threads run. Captured output travels through a temporary file,
 * which run_program reads after its wait and then removes. Separately, end_processes_under works
 * from the system's process list and needs no group.
 */
#include "process_runner.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>

#include "base/text.hpp"
#include "system/command_line.hpp"
#include "system/win_process.hpp"
#include "temp_root.hpp"
#include "wait_until.hpp"
#include "win/environment.hpp"
#include "win/file_identity.hpp"

namespace kestrove::test {
namespace {

// What start hands back: process is empty when the launch failed, and output_file is set only when
// output is captured.
struct Started {
    KernelHandle process;
    std::filesystem::path output_file;
};

// Lets a process started suspended run. The launch gives no thread handle, so its
// threads are found in the system's list.
void resume_threads(DWORD process_id) {
    KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    // A failed snapshot is INVALID_HANDLE_VALUE rather than null, so it is compared by value and
    // then released, which keeps the wrapper from closing it.
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        (void)snapshot.release();
        std::fprintf(stderr, "could not list the threads of process %lu\n", process_id);
        return;
    }
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        // A thread snapshot covers the whole system, whatever process id it is given, so the owner
        // is compared here.
        if (entry.th32OwnerProcessID != process_id) continue;
        if (KernelHandle thread{::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)}) {
            ::ResumeThread(thread.get());
        }
    }
}

// Puts a process started suspended into the group, then lets it run. A failure is
// said where the test's output shows it; the group then counts no process.
void join_group_and_resume(const ProcessGroup& group, const KernelHandle& process) {
    // A child joins its parent's job by default, so one started before this call would stay
    // outside the group. The process is resumed even when this fails, since it would otherwise
    // stay suspended.
    if (!::AssignProcessToJobObject(group.job(), process.get())) {
        std::fprintf(stderr, "could not put process %lu in its group (os error %lu)\n", ::GetProcessId(process.get()),
                     ::GetLastError());
    }
    resume_threads(::GetProcessId(process.get()));
}

Started start(const std::filesystem::path& exe, const std::vector<std::string>& args, const RunOptions& options) {
    static std::atomic<unsigned> counter{0};
    Started started;
    ProcessLaunch launch;
    launch.program = exe;
    launch.command_line = build_command_line(exe, args);
    launch.environment = environment_block(options.env);
    launch.working_dir = options.working_dir;
    FileHandle out_file;
    if (options.capture_stdout) {
        // The process id keeps test programs running at once apart, and the counter keeps starts
        // within one apart: kestrove-out-4120-0.txt, then kestrove-out-4120-1.txt.
        started.output_file = std::filesystem::temp_directory_path() /
                              ("kestrove-out-" + std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(counter++) + ".txt");
        out_file.reset(::CreateFileW(started.output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        launch.std_output = out_file.get();  // standard error: none
    }
    launch.std_input = options.std_input;
    // In a group, the program starts suspended so that it is in the group before it can
    // start anything.
    if (options.group != nullptr) launch.flags |= CREATE_SUSPENDED;
    // Under Wine a start now and then fails with ERROR_INTERNAL_ERROR (the new process
    // ends before it is set up), which says nothing of the program: a second start is
    // tried. Every failure is said where the test's output shows it.
    for (int attempt = 1;; ++attempt) {
        auto process = launch_process(launch);
        if (process) {
            started.process = std::move(process).value();
            if (options.group != nullptr) join_group_and_resume(*options.group, started.process);
            break;
        }
        std::fprintf(stderr, "could not start %s: %s\n", path_to_utf8(exe).c_str(), process.error().text.c_str());
        // Only ERROR_INTERNAL_ERROR on attempt 1 goes round again. Any other error, or a second
        // failure, leaves the loop with started.process empty.
        if (attempt == 2 || process.error().code.value() != ERROR_INTERNAL_ERROR) break;
    }
    return started;
}

}  // namespace

RunResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options) {
    Started started = start(exe, args, options);
    RunResult result;
    if (!started.process) return result;
    // On a timeout exited stays false and exit_code stays -1. TerminateProcess returns before the
    // process is gone, so up to 5 seconds are given for it to end before its output file is read
    // and removed.
    if (const auto code = wait_for_exit(started.process, options.timeout)) {
        result.exited = true;
        result.exit_code = *code;
    } else {
        ::TerminateProcess(started.process.get(), 1);
        ::WaitForSingleObject(started.process.get(), 5000);
    }
    if (options.capture_stdout) {
        result.output = read_text(started.output_file);
        std::error_code ignored;
        std::filesystem::remove(started.output_file, ignored);
    }
    return result;
}

KernelHandle start_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const RunOptions& options) {
    return std::move(start(exe, args, options).process);
}

std::optional<long> wait_for_exit(const KernelHandle& process, std::chrono::milliseconds timeout) {
    // None covers a failed wait as well as a timeout. A zero timeout checks without waiting.
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    return process_exit_code(process.get()).value_or(0);
}

std::filesystem::path programs_dir() { return running_program_path().value_or("").parent_path(); }

// No limits are set on the job, so closing its last handle leaves the processes running. Without a
// job, processes() gives 0 and wait_until_all_ended cannot succeed.
ProcessGroup::ProcessGroup() : job_(::CreateJobObjectW(nullptr, nullptr)) {
    if (!job_) std::fprintf(stderr, "could not make a job object (os error %lu)\n", ::GetLastError());
}

namespace {

// The job's counts of processes; none when it cannot be asked.
std::optional<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION> accounting(const KernelHandle& job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    // A failed query gives none rather than zero counts, so that it is not taken for a group whose
    // processes have all ended.
    if (!job || !::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &info, sizeof info,
                                             nullptr)) {
        return std::nullopt;
    }
    return info;
}

}  // namespace

// A group that no process ever joined passes too, as its ActiveProcesses is 0 from the start;
// processes() tells the two cases apart.
bool ProcessGroup::wait_until_all_ended(std::chrono::milliseconds limit) const {
    return wait_until(
        [&] {
            const auto counts = accounting(job_);
            return counts && counts->ActiveProcesses == 0;
        },
        limit);
}

unsigned long ProcessGroup::processes() const {
    const auto counts = accounting(job_);
    return counts ? counts->TotalProcesses : 0;
}

}  // namespace kestrove::test

#include "win/lower_case.hpp"

namespace kestrove::test {

void end_processes_under(const std::filesystem::path& folder) {
    // The closing backslash keeps sibling folders out: C:\T\One becomes c:\t\one\, which matches
    // C:\T\One\app.exe but not C:\T\One2\app.exe. Both sides are lowered because Windows paths
    // ignore case.
    const std::string prefix = lower_case(path_to_utf8(folder)) + "\\";
    KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        (void)snapshot.release();
        return;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // SYNCHRONIZE is asked for because the wait after termination needs it. A process that
        // cannot be opened with these rights is passed over.
        KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                           entry.th32ProcessID));
        if (!process) continue;
        wchar_t path[1024];
        // Goes in as the buffer's capacity and comes back as the path's length without the
        // terminator.
        DWORD size = 1024;
        if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) continue;
        if (lower_case(from_wide(std::wstring(path, size))).rfind(prefix, 0) == 0) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
        }
    }
}

}  // namespace kestrove::test
