/*
 * Runs one launcher start as a loop: each round takes the recorded state, picks a release, starts
 * it and acts on the outcome, until a step gives an EverydayEnd. Steps that give none ask for
 * another round. What must outlast a round is in memory_: the failed starts, the notes for the
 * app's next start, whether a repair was made and a state that could not be written. The instance
 * lock comes before the waiting updates and the loop, so that only its holder installs and falls
 * back.
 */
#include "everyday/everyday_start.hpp"

#include <windows.h>

#include <system_error>
#include <utility>

#include "common/channels.hpp"
#include "common/log.hpp"
#include "common/message_box.hpp"
#include "flows/downloaded_install.hpp"
#include "flows/field_reports.hpp"
#include "flows/instance.hpp"
#include "flows/registration.hpp"
#include "flows/repair.hpp"
#include "flows/release_fetch.hpp"
#include "store/launcher_replace.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/verify.hpp"
#include "system/win_process.hpp"
#include "system/os.hpp"
#include "everyday/waiting_update.hpp"
#include "win/arguments_launch.hpp"

namespace kestrove {
namespace {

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

EverydayStart::EverydayStart(std::filesystem::path root, Options options, Timing timing)
    : root_(std::move(root)), options_(std::move(options)), timing_(timing) {}

State EverydayStart::current_state() const {
    return memory_.state_in_memory ? *memory_.state_in_memory : read_state(root_);
}

// The change is applied even when the file cannot be written, so the next round sees it either way
// and does not repeat a start that the change was meant to rule out.
State EverydayStart::change_run_state(const std::function<bool(State&)>& change) {
    StateChange changed = change_state(root_, change, memory_.state_in_memory);
    if (!changed.error) {
        // The write that worked was based on the kept copy, if there was one, so the file now has
        // those changes too and later rounds can read it again.
        memory_.state_in_memory.reset();
        return std::move(changed.state);
    }
    log_line("current.json not written (" + *changed.error + "); carrying on from memory");
    // Copied here and moved only in the return below: the run's memory and the caller each need
    // the record.
    memory_.state_in_memory = changed.state;
    return std::move(changed.state);
}

EverydayEnd EverydayStart::run() {
    ::DeleteFileW((root_ / OLD_LAUNCHER_NAME).c_str());
    auto claim = claim_instance(root_, "Launcher", options_.profile ? *options_.profile : "main");
    if (!claim) {
        // Without its lock this run could not tell whether another launcher of the root
        // is at work: it starts nothing rather than run on unlocked.
        show_message("Kestrove", "Kestrove could not be started: " + claim.error() + ".", MessageIcon::Error);
        return EverydayEnd::GaveUp;
    }
    if (!claim->claimed) {
        // Another launcher of this root and profile is at work: start the current
        // release's program with the app's arguments only, and do not wait for it.
        if (const auto current = current_version(read_state(root_))) {
            (void)launch_with_arguments(
                ArgumentsLaunch{.program = program_path(root_, *current), .args = options_.app_args});
        }
        return EverydayEnd::Done;
    }
    instance_ = std::move(claim->handle);

    log_state_source(root_);
    // What was refused is in the log and reported; only a replaced launcher matters here.
    const WaitingResult waiting = apply_waiting_updates(root_);
    report_refused(waiting.refused);
    memory_.launcher_replaced = waiting.launcher_replaced;

    for (;;) {
        // Looked at on each round, because the waiting updates, a restart for an update and a
        // repair can all set it. The newer launcher then starts the app, not this one.
        if (memory_.launcher_replaced) return EverydayEnd::HandOver;
        state_ = current_state();
        // A reinstall of this version cut off midway may have left its folder set aside.
        restore_set_aside_releases(root_, state_);

        const auto current = current_version(state_);
        if (current && is_file(program_path(root_, *current))) {
            const bool was_good = is_good(state_, *current);
            // Taking the notes out of memory gives each to one start only. After going back from
            // 1.3.0, the next start is told 1.3.0 and the one after it nothing, unless a new note
            // is set in between.
            const AppNotes notes{std::exchange(memory_.rolled_back_from, std::nullopt),
                                 std::exchange(memory_.update_failure, std::nullopt)};
            StartOutcome outcome = start_and_watch(root_, options_.app_args, *current, was_good, notes, timing_);
            if (const auto end = handle_outcome(*current, was_good, outcome)) return *end;
            continue;
        }

        const auto previous = previous_version(state_);
        const bool previous_usable = previous && is_file(program_path(root_, *previous));
        // Only a release not yet good is marked bad for a missing program. One that was good falls
        // through to the candidate below, which changes what is current without judging the
        // release.
        if (current && previous_usable && !is_good(state_, *current)) {
            go_back_from(*current, "has no program file: bad");
            continue;
        }

        // The previous release goes first, even when a newer one is installed. If current 1.4.0
        // has lost its program and previous 1.3.0 still has one, 1.3.0 becomes current; the search
        // through the installed releases is for when previous is of no use.
        const auto candidate = previous_usable ? previous : newest_installed_version(root_, state_);
        if (candidate) {
            log_line((state_.current ? *state_.current : std::string("nothing")) +
                     " cannot be started; starting the installed " + candidate->to_string());
            // Only while no other launcher of the root has made another release current.
            (void)change_run_state([&](State& s) {
                // Leaving here changes nothing, and the next round works from the record as the
                // other launcher left it.
                if (s.current != state_.current) return false;
                s.current = candidate->to_string();
                // The candidate is either the previous release itself, which would then be named
                // twice, or was chosen because previous has no program to start.
                s.previous.reset();
                return true;
            });
            continue;
        }
        if (const auto end = give_up_or_repair(RepairCause::NothingInstalled)) return *end;
    }
}

std::optional<EverydayEnd> EverydayStart::handle_outcome(const Version& version, bool was_good,
                                                         StartOutcome& outcome) {
    const std::string v = version.to_string();
    switch (outcome.kind) {
        case StartOutcome::Kind::CameUp: {
            // The first time a release comes up settles it as good. The record changes before the
            // clean-up, which decides by state_ which release folders are still used.
            if (!was_good) {
                log_line(v + " is up: good");
                state_ = change_run_state([&](State& s) {
                    mark_good(s, version);
                    return true;
                });
                report(version, request_channel(options_.channel, state_), FieldEvent::Good);
                remove_unused_releases(root_, state_);
            }
            // Stays -1 when the wait fails or the exit code cannot be read, so an unknown end is
            // not taken for a clean one.
            long code = -1;
            if (::WaitForSingleObject(outcome.process.get(), INFINITE) == WAIT_OBJECT_0) {
                code = process_exit_code(outcome.process.get()).value_or(-1);
            }
            outcome.process.reset();
            remove_up_file(root_);
            if (code == RESTART_EXIT_CODE) {
                restart_for_update(version);
                return std::nullopt;
            }
            log_line(v + " ended with code " + std::to_string(code) + (code != 0 ? " (crash note)" : ""));
            // The app is not started again in this run: a newer release installed here is for the
            // next start.
            if (code != 0) replace_failing_release(version);
            return EverydayEnd::Done;
        }
        // An exit with code 0 before the up file is no failure: nothing is counted, but the
        // release is not marked good either.
        case StartOutcome::Kind::EndedBeforeUp:
            return EverydayEnd::Done;
        case StartOutcome::Kind::RestartRequested:
            restart_for_update(version);
            return std::nullopt;
        case StartOutcome::Kind::StartFailed:
            break;
    }

    // Only StartFailed gets here. If START_ATTEMPTS were 3, failures 1 and 2 would go round again
    // and the third would decide between going back and repairing.
    const std::uint32_t n = memory_.count_failed_start(version);
    log_line(v + " did not start (" + outcome.text + "), attempt " + std::to_string(n));
    if (n < START_ATTEMPTS) {
        memory_.update_failure.reset();
        return std::nullopt;
    }
    if (!was_good) {
        go_back_from(version, "is bad");
        memory_.update_failure.reset();
        return std::nullopt;
    }
    // A release that has been good is repaired rather than marked bad.
    return give_up_or_repair(RepairCause::DoesNotStart);
}

void EverydayStart::go_back_from(const Version& version, std::string_view why) {
    std::optional<Version> now_current;
    // The change comes first because the channel of the report and the clean-up of folders both
    // work from the changed record. The lambda also hands out the release that is current
    // afterwards, for the log.
    state_ = change_run_state([&](State& s) {
        now_current = mark_bad(s, version);
        return true;
    });
    log_line(version.to_string() + " " + std::string(why) + "; going back to " +
             (now_current ? now_current->to_string() : "nothing"));
    report(version, request_channel(options_.channel, state_), FieldEvent::Bad);
    remove_unused_releases(root_, state_);
    memory_.rolled_back_from = version;
}

void EverydayStart::restart_for_update(const Version& version) {
    // The install works on the state file. A copy kept in memory would be preferred by
    // current_state in the next round and hide the release just installed.
    memory_.state_in_memory.reset();
    RestartResult restarted = install_updates_for_restart(root_, version);
    report_refused(restarted.refused);
    // None when the current release has changed, which also clears an older explanation.
    memory_.update_failure = std::move(restarted.explanation);
    memory_.launcher_replaced = memory_.launcher_replaced || restarted.launcher_replaced;
}

// The app has already ended, so a failure here is only logged and the run still ends as Done. The
// state is read from the file, not from the run's memory.
void EverydayStart::replace_failing_release(const Version& version) {
    const State state = read_state(root_);
    const std::string channel = request_channel(options_.channel, state);
    const auto keys = trusted_keys();
    const UpdateCheck check =
        check_and_download_update(options_.server, channel, root_, keys, state, version, timing_);
    if (check.kind == UpdateCheck::Kind::NoUpdate) {
        log_line("no newer release to replace it");
    } else if (check.kind == UpdateCheck::Kind::Failed) {
        log_line("could not look for a newer release: " + check.error.message());
    } else {
        const DownloadedRelease& downloaded = *check.downloaded;
        const auto installed = install_downloaded_release(root_, downloaded, keys, channel, version);
        if (installed) {
            log_line("installed " + installed->version.to_string() + " after the error; the next start runs it");
            refresh_registration(root_, installed->version);
        } else {
            log_line("the newer release was not installed: " + installed.error().message());
        }
    }
}

std::optional<EverydayEnd> EverydayStart::give_up_or_repair(RepairCause cause) {
    // The flag is set only after a repair that worked, since a failed one ends the run below. A
    // second call therefore always gives up, which keeps the loop from repairing without end.
    if (memory_.repaired) {
        show_message("Kestrove", "Kestrove could not be started. Install it again with the setup file from your invite.",
                     MessageIcon::Error);
        return EverydayEnd::GaveUp;
    }
    // The repaired release gets its full number of attempts again. With the old count kept, its
    // next failure would already be past START_ATTEMPTS and end the run at once.
    if (cause == RepairCause::DoesNotStart) memory_.attempts.clear();
    // Dropped so that the next round reads the state file as the repair left it, not the older
    // copy.
    memory_.state_in_memory.reset();
    if (cause == RepairCause::NothingInstalled) log_line("no installed version: repairing");
    const auto repaired = repair_install(root_, options_, timing_);
    if (!repaired) {
        show_message("Kestrove",
                     cause == RepairCause::NothingInstalled
                         ? "Kestrove could not be repaired: " + repaired.error().message() +
                               ".\n\nCheck the internet connection and try again."
                         : "Kestrove does not start and could not be repaired: " + repaired.error().message() + ".",
                     MessageIcon::Error);
        return EverydayEnd::GaveUp;
    }
    memory_.repaired = true;
    memory_.launcher_replaced = memory_.launcher_replaced || repaired->launcher_replaced;
    if (cause == RepairCause::DoesNotStart) memory_.update_failure.reset();
    return std::nullopt;
}

void EverydayStart::report(const Version& version, const std::string& channel, FieldEvent event) {
    (void)send_field_report(root_, FieldReport{options_.server, channel, version, event}, timing_.report_limit);
}

void EverydayStart::report_refused(const std::vector<RefusedUpdate>& refused) {
    for (const RefusedUpdate& r : refused) report(r.version, r.channel, FieldEvent::Refused);
}

EverydayEnd run_everyday_start(const std::filesystem::path& root, const Options& options) {
    return run_everyday_start(root, options, product_timing());
}

EverydayEnd run_everyday_start(const std::filesystem::path& root, const Options& options, const Timing& timing) {
    // The temporary object is destroyed before the caller gets to act on the result, which
    // releases the instance lock. After HandOver the newer launcher can then claim it.
    return EverydayStart(root, options, timing).run();
}

}  // namespace kestrove
