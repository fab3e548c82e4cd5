#include "everyday_start.hpp"

#include <windows.h>

#include <system_error>

#include "app_watch.hpp"
#include "package_install.hpp"
#include "instance.hpp"
#include "launcher_replace.hpp"
#include "layout.hpp"
#include "log.hpp"
#include "message_box.hpp"
#include "modes.hpp"
#include "process_start.hpp"
#include "run_memory.hpp"
#include "waiting_update.hpp"

namespace kestrove {
namespace {

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Another launcher of this root and profile is at work: start the current release's
// program with the app's arguments only, and do not wait for it.
int start_second_instance(const std::filesystem::path& root, const Options& options) {
    if (const auto current = current_version(read_state(root))) {
        (void)start_process(ProcessStart{program_path(root, *current), options.app_args, std::nullopt, std::nullopt});
    }
    return 0;
}

// Says in the log when the state file could not be read and what stood in for it.
void log_state_source(const std::filesystem::path& root) {
    switch (read_state_from(root).source) {
        case StateSource::File:
            break;
        case StateSource::Copy:
            log_line("current.json cannot be read: using its last good copy");
            break;
        case StateSource::Nothing:
            log_line("current.json and its last good copy cannot be read: starting from an empty record");
            break;
    }
}

}  // namespace

int run_everyday_start(const std::filesystem::path& root, const Options& options) {
    return run_everyday_start(root, options, product_timing());
}

int run_everyday_start(const std::filesystem::path& root, const Options& options, const Timing& timing) {
    ::DeleteFileW((root / OLD_LAUNCHER_NAME).c_str());
    InstanceClaim claim = claim_instance(root, "Launcher", options.profile ? *options.profile : "main");
    if (!claim.claimed) return start_second_instance(root, options);

    log_state_source(root);
    (void)apply_waiting_updates(root);

    RunMemory memory;
    memory.instance = std::move(claim.handle);
    for (;;) {
        if (launcher_replaced()) return HAND_OVER;
        State state = memory.state_in_memory ? *memory.state_in_memory : read_state(root);
        // A reinstall of this version cut off midway may have left its folder set aside.
        restore_set_aside_releases(root, state);

        const auto current = current_version(state);
        if (current && is_file(program_path(root, *current))) {
            const bool was_good = is_good(state, *current);
            StartOutcome outcome = start_and_watch(root, options, *current, was_good, memory, timing);
            const NextStep next = handle_outcome(root, options, *current, was_good, state, outcome, memory, timing);
            if (next.finished) return next.result;
            continue;
        }

        const auto previous = previous_version(state);
        const bool previous_usable = previous && is_file(program_path(root, *previous));
        if (current && previous_usable && !is_good(state, *current)) {
            std::optional<Version> now_current;
            state = change_run_state(root, memory, [&](State& s) {
                now_current = mark_bad(s, *current);
                return true;
            });
            log_line(current->to_string() + " has no program file: bad; going back to " +
                     (now_current ? now_current->to_string() : "nothing"));
            remove_old_packages(root, state);
            memory.rolled_back_from = *current;
            continue;
        }

        const auto candidate = previous_usable ? previous : newest_installed_version(root, state);
        if (candidate) {
            log_line((state.current ? *state.current : std::string("nothing")) + " cannot be started; starting the installed " +
                     candidate->to_string());
            // Only while no other launcher of the root has made another release current.
            (void)change_run_state(root, memory, [&](State& s) {
                if (s.current != state.current) return false;
                s.current = candidate->to_string();
                s.previous.reset();
                return true;
            });
            continue;
        }
        if (memory.repaired) {
            show_message("Kestrove",
                         "Kestrove could not be started. Install it again with the setup file from your invite.", true);
            return 1;
        }
        memory.state_in_memory.reset();
        log_line("no installed version: repairing");
        const auto repaired = repair_install(root, options, timing);
        if (!repaired) {
            show_message("Kestrove",
                         "Kestrove could not be repaired: " + repaired.error() +
                             ".\n\nCheck the internet connection and try again.",
                         true);
            return 1;
        }
        memory.repaired = true;
    }
}

}  // namespace kestrove
