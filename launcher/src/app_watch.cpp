/*
 * Runs one release of the app and decides what follows from the way it came up or ended.
 * start_and_watch starts the process and polls until the up file appears, the process ends or the
 * time runs out; handle_outcome then turns that outcome into state changes, an update, a rollback
 * or a repair. An unfinished NextStep leaves the run open for another start. RunMemory links the
 * rounds: it counts failed starts, remembers a repair, and carries the rollback and update failure
 * texts into the next start's environment.
 */
#include "app_watch.hpp"

#include <windows.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "environment.hpp"
#include "downloaded_install.hpp"
#include "package_install.hpp"
#include "layout.hpp"
#include "log.hpp"
#include "message_box.hpp"
#include "os.hpp"
#include "process_start.hpp"
#include "text.hpp"
#include "update_check.hpp"
#include "verify.hpp"
#include "waiting_update.hpp"

namespace kestrove {
namespace {

void delete_up_file(const std::filesystem::path& path) {
    // Any kind of entry counts as the up file, a folder or a link too.
    (void)remove_tree(path);
}

StartOutcome failed(std::string text) { return StartOutcome{StartOutcome::Kind::StartFailed, std::move(text), {}}; }

// After an app that came up ended with an error: a newer release replaces it.
void replace_failing_release(const std::filesystem::path& root, const Options& options, const Version& version,
                             const Timing& timing) {
    // Read from disk again, because the caller's copy dates from before the app ended and may be
    // out of date by now.
    const State state = read_state(root);
    const std::string channel = request_channel(options, state);
    const auto keys = trusted_keys();
    const UpdateCheck check = check_for_update(options.server, channel, packages_dir(root), keys, state, version, timing);
    if (check.kind == UpdateCheck::Kind::NoUpdate) {
        log_line("no newer release to replace it");
    } else if (check.kind == UpdateCheck::Kind::Failed) {
        log_line("could not look for a newer release: " + check.message);
    } else {
        const DownloadedRelease& downloaded = *check.downloaded;
        const auto installed = install_downloaded_release(root, downloaded, keys, channel, version);
        // Success or failure is just logged here: the run ends either way, and a newly installed
        // release waits for the next start.
        if (installed) {
            log_line("installed " + installed->to_string() + " after the error; the next start runs it");
            refresh_registration(root, *installed);
        } else {
            log_line("the newer release was not installed: " + installed.error().message());
        }
    }
}

}  // namespace

std::filesystem::path up_file_path(const std::filesystem::path& root) {
    // The process id keeps launchers running at the same time from taking each other's up file for
    // their own.
    return packages_dir(root) / ("up-" + std::to_string(::GetCurrentProcessId()));
}

StartOutcome start_and_watch(const std::filesystem::path& root, const Options& options, const Version& version,
                             bool was_good, RunMemory& memory, const Timing& timing) {
    // Taking both values out of memory means that one start reports them and later ones do not
    // repeat them.
    const std::optional<Version> rolled_back = std::exchange(memory.rolled_back_from, std::nullopt);
    const std::optional<std::string> update_failure = std::exchange(memory.update_failure, std::nullopt);

    const auto up_file = up_file_path(root);
    std::error_code ignored;
    std::filesystem::create_directories(packages_dir(root), ignored);
    // Process ids are reused, so a file left by an earlier launcher could otherwise make this
    // start look up at once.
    delete_up_file(up_file);

    EnvironmentChanges env;
    env["KS_INSTALL_ROOT"] = path_to_utf8(root);
    env["KS_LAUNCHER_EXE"] = path_to_utf8(launcher_path(root));
    env["KS_UP_FILE"] = path_to_utf8(up_file);
    env["KS_ROLLED_BACK"] = rolled_back ? std::optional<std::string>(rolled_back->to_string()) : std::nullopt;
    env["KS_UPDATE_FAILED"] = update_failure;

    log_line("starting " + version.to_string());
    auto started = start_process(ProcessStart{program_path(root, version), options.app_args, app_dir(root, version),
                                              environment_block(env)});
    if (!started) return failed(started.error());
    KernelHandle process = std::move(started).value();

    const auto start = std::chrono::steady_clock::now();
    StartOutcome outcome;
    for (;;) {
        // The process is sampled before the up file is looked for. In the other order, an app that
        // wrote the file and ended between the two looks would be taken for one that ended before
        // it was up.
        const DWORD wait = ::WaitForSingleObject(process.get(), 0);
        if (wait == WAIT_FAILED) return failed(last_os_error_text());
        const bool ended = wait == WAIT_OBJECT_0;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (entry_exists(up_file)) {
            outcome = StartOutcome{StartOutcome::Kind::CameUp, {}, std::move(process)};
            break;
        }
        if (ended) {
            DWORD code = 0;
            if (!::GetExitCodeProcess(process.get(), &code)) return failed(last_os_error_text());
            // Read as signed, so an access violation, 0xC0000005, is logged as -1073741819.
            const long signed_code = static_cast<LONG>(code);
            if (signed_code == 0) outcome = StartOutcome{StartOutcome::Kind::EndedBeforeUp, {}, {}};
            else if (signed_code == RESTART_EXIT_CODE) outcome = StartOutcome{StartOutcome::Kind::RestartRequested, {}, {}};
            else outcome = failed("ended with code " + std::to_string(signed_code));
            break;
        }
        if (elapsed > timing.up_timeout) {
            // A release already marked good is given the benefit of the doubt: it keeps running
            // and counts as up despite its silence. One not yet proven is ended and counts as a
            // failed start.
            if (was_good) {
                outcome = StartOutcome{StartOutcome::Kind::CameUp, {}, std::move(process)};
            } else {
                ::TerminateProcess(process.get(), 1);
                ::WaitForSingleObject(process.get(), INFINITE);
                // Whole seconds, rounded down: a timeout of 2500 ms reads as 2s.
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

NextStep handle_outcome(const std::filesystem::path& root, const Options& options, const Version& version,
                        bool was_good, State& state, StartOutcome& outcome, RunMemory& memory, const Timing& timing) {
    const std::string v = version.to_string();
    switch (outcome.kind) {
        case StartOutcome::Kind::CameUp: {
            // Marked and saved before the wait below, so the release stays good however the app or
            // the launcher ends later.
            if (!was_good) {
                log_line(v + " is up: good");
                mark_good(state, version);
                save_state(root, state, memory);
                remove_old_packages(root, state);
            }
            // Stays -1 if the wait or the exit code query fails, so an end that cannot be read is
            // handled like an error.
            long code = -1;
            DWORD exit_code = 0;
            if (::WaitForSingleObject(outcome.process.get(), INFINITE) == WAIT_OBJECT_0 &&
                ::GetExitCodeProcess(outcome.process.get(), &exit_code)) {
                code = static_cast<LONG>(exit_code);
            }
            outcome.process.reset();
            if (code == RESTART_EXIT_CODE) {
                memory.state_in_memory.reset();
                // A failure text returned here reaches the app as KS_UPDATE_FAILED on the next
                // start.
                memory.update_failure = restart_for_update(root, version);
                return {};
            }
            log_line(v + " ended with code " + std::to_string(code) + (code != 0 ? " (crash note)" : ""));
            if (code != 0) replace_failing_release(root, options, version, timing);
            // The launcher's result is 0 even after a crash, since the app did start.
            return {true, 0};
        }
        case StartOutcome::Kind::EndedBeforeUp:
            // A clean end before the up file is no failed start: the release is marked neither
            // good nor bad.
            return {true, 0};
        case StartOutcome::Kind::RestartRequested:
            memory.state_in_memory.reset();
            memory.update_failure = restart_for_update(root, version);
            return {};
        case StartOutcome::Kind::StartFailed:
            break;
    }

    const std::uint32_t n = memory.count_failed_start(version);
    log_line(v + " did not start (" + outcome.text + "), attempt " + std::to_string(n));
    // With START_ATTEMPTS at 2, the first failure returns for another try and the second goes on
    // to rollback or repair.
    if (n < START_ATTEMPTS) {
        memory.update_failure.reset();
        return {};
    }
    if (!was_good) {
        const auto now_current = mark_bad(state, version);
        save_state(root, state, memory);
        log_line(v + " is bad; going back to " + (now_current ? now_current->to_string() : "nothing"));
        remove_old_packages(root, state);
        // Lets the next start tell the app which release was given up, through KS_ROLLED_BACK.
        memory.rolled_back_from = version;
        memory.update_failure.reset();
        return {};
    }
    // A good release is repaired once per run: two failed starts, a repair, two more failed
    // starts, then this message and result 1.
    if (memory.repaired) {
        show_message("Kestrove", "Kestrove could not be started. Install it again with the setup file from your invite.",
                     true);
        return {true, 1};
    }
    // Cleared so that the repaired release gets its full number of attempts again.
    memory.attempts.clear();
    memory.state_in_memory.reset();
    const auto repaired = repair_install(root, options, timing);
    if (!repaired) {
        show_message("Kestrove", "Kestrove does not start and could not be repaired: " + repaired.error() + ".", true);
        return {true, 1};
    }
    memory.repaired = true;
    memory.update_failure.reset();
    return {};
}

}  // namespace kestrove
