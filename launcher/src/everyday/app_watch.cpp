/*
 * Starts a release's program and polls until its up file appears, its process ends or the time
 * limit passes. The path of the up file goes to the app through its environment, and the file's
 * existence is the sign looked for, not its content. A CameUp outcome hands the process handle to
 * the caller, who waits for the app's end and then removes the up file again; the other outcomes
 * carry no handle.
 */
#include "everyday/app_watch.hpp"

#include <windows.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "common/log.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"
#include "system/win_process.hpp"
#include "win/environment.hpp"
#include "win/arguments_launch.hpp"

namespace kestrove {
namespace {

void delete_up_file(const std::filesystem::path& path) {
    // Any kind of entry counts as the up file, a folder or a link too.
    remove_tree_best_effort(path);
}

StartOutcome failed(std::string text) { return StartOutcome{StartOutcome::Kind::StartFailed, std::move(text), {}}; }

}  // namespace

std::filesystem::path up_file_path(const std::filesystem::path& root) {
    // The process id in the name keeps launchers that run at the same time from taking each
    // other's up file for their own.
    return kestrove::up_file_path(root, ::GetCurrentProcessId());
}

void remove_up_file(const std::filesystem::path& root) { delete_up_file(up_file_path(root)); }

StartOutcome start_and_watch(const std::filesystem::path& root, const std::vector<std::string>& app_args,
                             const Version& version, bool was_good, const AppNotes& notes, const Timing& timing) {
    const std::optional<Version>& rolled_back = notes.rolled_back_from;
    const std::optional<std::string>& update_failure = notes.update_failure;

    const auto up_file = up_file_path(root);
    std::error_code ignored;
    std::filesystem::create_directories(packages_dir(root), ignored);
    // Windows reuses process ids, so a file left by an earlier launcher with this id would make
    // the app count as up at the first look.
    delete_up_file(up_file);

    EnvironmentChanges env;
    env[std::string(INSTALL_ROOT_VARIABLE)] = path_to_utf8(root);
    env[std::string(LAUNCHER_EXE_VARIABLE)] = path_to_utf8(launcher_path(root));
    env[std::string(UP_FILE_VARIABLE)] = path_to_utf8(up_file);
    env[std::string(ROLLED_BACK_VARIABLE)] =
        rolled_back ? std::optional<std::string>(rolled_back->to_string()) : std::nullopt;
    env[std::string(UPDATE_FAILED_VARIABLE)] = update_failure;

    log_line("starting " + version.to_string());
    auto started = launch_with_arguments(ArgumentsLaunch{.program = program_path(root, version),
                                                         .args = app_args,
                                                         .working_dir = app_dir(root, version),
                                                         .environment = environment_block(env)});
    if (!started) return failed(started.error().text);
    KernelHandle process = std::move(started).value();

    const auto start = std::chrono::steady_clock::now();
    StartOutcome outcome;
    for (;;) {
        // A wait of zero only asks whether the process has ended. It must come before the look for
        // the up file: an app that makes the file and exits between the two steps is then still
        // seen as CameUp, not as ended before it was up.
        const DWORD wait = ::WaitForSingleObject(process.get(), 0);
        if (wait == WAIT_FAILED) return failed(last_os_error_text());
        const bool ended = wait == WAIT_OBJECT_0;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (entry_exists(up_file)) {
            outcome = StartOutcome{StartOutcome::Kind::CameUp, {}, std::move(process)};
            break;
        }
        if (ended) {
            const std::optional<long> code = process_exit_code(process.get());
            if (!code) return failed(last_os_error_text());
            const long signed_code = *code;
            if (signed_code == 0) outcome = StartOutcome{StartOutcome::Kind::EndedBeforeUp, {}, {}};
            else if (signed_code == RESTART_EXIT_CODE) outcome = StartOutcome{StartOutcome::Kind::RestartRequested, {}, {}};
            else outcome = failed("ended with code " + std::to_string(signed_code));
            break;
        }
        // Elapsed time was taken before the look for the file, so a file made just within the
        // limit is still found. A good release that stays silent is left running and counts as up.
        if (elapsed > timing.up_timeout) {
            if (was_good) {
                outcome = StartOutcome{StartOutcome::Kind::CameUp, {}, std::move(process)};
            } else {
                ::TerminateProcess(process.get(), 1);
                ::WaitForSingleObject(process.get(), INFINITE);
                // Whole seconds only: a limit of 1500 ms is logged as 1s.
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timing.up_timeout).count();
                outcome = failed("silent for " + std::to_string(seconds) + "s");
            }
            break;
        }
        std::this_thread::sleep_for(timing.watch_poll);
    }
    delete_up_file(up_file);
    return outcome;
}

}  // namespace kestrove
