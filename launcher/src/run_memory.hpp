#pragma once
// The memory of one everyday start, and the operations that change what is
// installed or recorded: keeping the state, repairing, refreshing the registration.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options.hpp"
#include "result.hpp"
#include "state.hpp"
#include "timing.hpp"
#include "version.hpp"
#include "win_handles.hpp"

namespace kestrove {

struct RunMemory {
    KernelHandle instance;                                       // the "Launcher" lock, held until the run returns
    std::vector<std::pair<Version, std::uint32_t>> attempts;    // failed starts per release in this run
    std::optional<State> state_in_memory;                        // a state that could not be written
    std::optional<Version> rolled_back_from;                     // for the next start's KS_ROLLED_BACK
    std::optional<std::string> update_failure;                   // for the next start's KS_UPDATE_FAILED
    bool repaired = false;                                       // one repair per run at most

    // Adds one failed start of the version and gives the new count.
    std::uint32_t count_failed_start(const Version& version);
};

// The channel for the update server: the --channel option, else the state's, else "stable".
std::string request_channel(const Options& options, const State& state);

// Changes the state through change_state: the file's record as it is now, or the
// run's own copy when an earlier write failed. On failure logs "current.json not
// written ({error}); carrying on from memory" and keeps the changed record in the
// run's memory (used instead of the file). Gives the record as changed.
State change_run_state(const std::filesystem::path& root, RunMemory& memory,
                       const std::function<bool(State&)>& change);

// Fetches the newest release of the channel from the update server and installs it,
// whatever is installed now. Gives the installed version or a message text.
Result<Version, std::string> repair_install(const std::filesystem::path& root, const Options& options,
                                            const Timing& timing = product_timing());

// Copies the release's icon to root\Kestrove.ico and sets the displayed version.
// Failures are ignored.
void refresh_registration(const std::filesystem::path& root, const Version& version);

}  // namespace kestrove
