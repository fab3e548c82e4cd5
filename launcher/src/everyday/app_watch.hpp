#pragma once
// Starting the app from a release and watching it until it is up.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "common/timing.hpp"
#include "store/app_contract.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

struct StartOutcome {
    enum class Kind { CameUp, EndedBeforeUp, RestartRequested, StartFailed };
    Kind kind = Kind::StartFailed;
    std::string text;      // StartFailed: why
    KernelHandle process;  // CameUp: the running app
};

// What the app is told at its start about this run so far.
struct AppNotes {
    std::optional<Version> rolled_back_from;   // ROLLED_BACK_VARIABLE
    std::optional<std::string> update_failure; // UPDATE_FAILED_VARIABLE
};

// root\packages\up-{launcher pid}
std::filesystem::path up_file_path(const std::filesystem::path& root);

// Removes this launcher's up file under root (whatever kind of entry it is), for when
// the app has ended: while the app still holds the file open, the removal as it comes up
// fails, and an app taken as up while silent may make the file later. A failure is
// ignored: the next start of this process id removes the file before it starts the app.
void remove_up_file(const std::filesystem::path& root);

// Starts the release's program with app_args, in its folder, with the app's environment
// (the notes among it), and watches for the up file: CameUp when the file appears (or,
// for a good release, when it stays silent past timing.up_timeout), EndedBeforeUp for
// exit code 0, RestartRequested for RESTART_EXIT_CODE, else StartFailed with the reason
// (a release not yet good that stays silent is terminated).
StartOutcome start_and_watch(const std::filesystem::path& root, const std::vector<std::string>& app_args,
                             const Version& version, bool was_good, const AppNotes& notes, const Timing& timing);

}  // namespace kestrove
