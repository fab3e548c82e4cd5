#pragma once
// Repair: the channel's newest release fetched from the update server and installed,
// whatever is installed now (the everyday start when nothing can start; the setup),
// though never over a newer release folder when the state names none.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "common/options.hpp"
#include "common/timing.hpp"
#include "net/net_error.hpp"
#include "net/progress_state.hpp"
#include "store/package_install.hpp"
#include "store/state.hpp"
#include "store/update_error.hpp"

namespace kestrove {

// Why a repair failed: the release could not be fetched (the update client's error) or
// not installed (the release store's).
struct RepairError {
    enum class Kind { Fetch, Install };
    Kind kind = Kind::Fetch;
    NetError fetch;       // Fetch
    UpdateError install;  // Install

    // The message for the log and for the user: the one error's message.
    std::string message() const { return kind == Kind::Fetch ? fetch.message() : install.message(); }
};

// Fetches the newest release of the channel from the update server and installs it,
// then logs "installed {version} from {channel}" (and "the launcher was replaced by the
// release's newer one" when it was) and refreshes the registration. Gives what was
// installed, or the failure. When the state names no current release (both its copies
// lost or damaged) but a usable release folder is there, the newest such folder is
// taken as in use: only a newer release is downloaded and installed; when the
// channel's is not newer, that folder's version is made current again (logged "the
// state names no release: {version}, the newest release folder, is current again
// ({channel} has nothing newer)") and given as the result. The download's progress
// goes into progress (the setup's window shows it); without it, nobody watches.
[[nodiscard]] Result<InstalledRelease, RepairError> repair_install(const std::filesystem::path& root,
                                                                   const Options& options, const Timing& timing,
                                                                   ProgressState& progress);
[[nodiscard]] Result<InstalledRelease, RepairError> repair_install(const std::filesystem::path& root,
                                                                   const Options& options,
                                                                   const Timing& timing = product_timing());

}  // namespace kestrove
