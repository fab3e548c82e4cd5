#pragma once
// Releases left waiting in the packages folder (packages\{channel}.json beside the package).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "store/verify.hpp"

namespace kestrove {

// A waiting update refused at its install for a fault of its own (its signature, its
// sequence, a file that does not match, ...; not one that is merely no newer than the
// release in use): the channel it waited on and the version its manifest names, read
// as a plain version (from the manifest as written when its signature failed).
struct RefusedUpdate {
    std::string channel;
    Version version;
};

struct WaitingResult {
    std::vector<Version> installed;     // in the order installed
    std::vector<std::string> messages;  // one per envelope refused or not installed yet
    bool launcher_replaced = false;     // an installed release put its newer launcher in place
    std::vector<RefusedUpdate> refused; // the refusals whose version could be read, in order
};

// Installs or refuses the waiting envelope of each channel, in order.
WaitingResult install_waiting_releases(const std::filesystem::path& root, const std::vector<TrustedKey>& keys,
                                       const std::vector<std::string>& channels);

// The waiting updates of every channel in the order of CHANNELS ("stable" then "beta"),
// with the registration refreshed for each installed release; gives what happened.
WaitingResult apply_waiting_updates(const std::filesystem::path& root);

// What install_updates_for_restart did.
struct RestartResult {
    std::optional<std::string> explanation;  // for the app's next start, when it is still on the same version
    bool launcher_replaced = false;          // an installed release put its newer launcher in place
    std::vector<RefusedUpdate> refused;      // as WaitingResult's
};

// After the app ended with the restart code: installs what waits.
RestartResult install_updates_for_restart(const std::filesystem::path& root, const Version& version);

}  // namespace kestrove
