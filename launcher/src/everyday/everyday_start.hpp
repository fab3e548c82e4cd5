#pragma once
// The installed launcher's everyday start: one run that starts the current release,
// watches it, and falls back, replaces or repairs as the outcomes ask.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "everyday/app_watch.hpp"
#include "base/version.hpp"
#include "common/options.hpp"
#include "common/timing.hpp"
#include "everyday/run_memory.hpp"
#include "everyday/waiting_update.hpp"
#include "net/field_report.hpp"
#include "store/state.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

// How an everyday start ended.
enum class EverydayEnd {
    Done,      // the app ran (or another launcher of this root and profile is at work): exit code 0
    GaveUp,    // nothing could be started or repaired; the user was told: exit code 1
    HandOver,  // an install of this run put a newer launcher in place: start it (never an exit code)
};

// One everyday start. It owns the install root, the options, the waits, the "Launcher"
// instance lock while it runs, the state it works on and what it remembers between
// starts of the app. Used once.
class EverydayStart {
public:
    EverydayStart(std::filesystem::path root, Options options, Timing timing);

    // Claims the instance (another launcher at work: starts the current release's
    // program without waiting and ends Done), applies the waiting updates, then starts
    // the current release until the app has run, falling back to the previous or the
    // newest installed release and repairing at most once.
    EverydayEnd run();

private:
    // Why a repair is asked for: the texts and what is forgotten differ.
    enum class RepairCause { NothingInstalled, DoesNotStart };

    // Acts on one outcome of starting the version: none to go round again.
    std::optional<EverydayEnd> handle_outcome(const Version& version, bool was_good, StartOutcome& outcome);
    // The app ended with the restart code: installs what waits and goes round again.
    void restart_for_update(const Version& version);
    // Marks version bad, logs "{version} {why}; going back to {version now current}",
    // removes the release folders no longer used and notes the rollback for the app's
    // next start.
    void go_back_from(const Version& version, std::string_view why);
    // After an app that came up ended with an error: a newer release replaces it.
    void replace_failing_release(const Version& version);
    // Gives up with the message box when this run has repaired once already, or when
    // the repair fails; otherwise repairs and gives none (go round again).
    std::optional<EverydayEnd> give_up_or_repair(RepairCause cause);
    // Changes the state through change_state: the file's record as it is now, or the
    // run's own copy when an earlier write failed. On failure logs "current.json not
    // written ({error}); carrying on from memory" and keeps the changed record in the
    // run's memory (used instead of the file). Gives the record as changed.
    State change_run_state(const std::function<bool(State&)>& change);
    // The state to work on: the one kept in memory, else the file's.
    State current_state() const;
    // Sends the event's field report of the version on the channel, and lets it go
    // (send_field_report): it never holds up this run.
    void report(const Version& version, const std::string& channel, FieldEvent event);
    // The refused report of each refused waiting update.
    void report_refused(const std::vector<RefusedUpdate>& refused);

    std::filesystem::path root_;
    Options options_;
    Timing timing_;
    KernelHandle instance_;  // the "Launcher" lock, held until the run returns
    State state_;
    RunMemory memory_;
};

// The everyday start with the product's waits.
EverydayEnd run_everyday_start(const std::filesystem::path& root, const Options& options);
// The everyday start with the given waits.
EverydayEnd run_everyday_start(const std::filesystem::path& root, const Options& options, const Timing& timing);

}  // namespace kestrove
