#pragma once
// What one everyday start remembers from one start of the app to the next.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/version.hpp"
#include "store/state.hpp"

namespace kestrove {

struct RunMemory {
    std::vector<std::pair<Version, std::uint32_t>> attempts;    // failed starts per release in this run
    std::optional<State> state_in_memory;                        // a state that could not be written
    std::optional<Version> rolled_back_from;                     // for the next start's KS_ROLLED_BACK
    std::optional<std::string> update_failure;                   // for the next start's KS_UPDATE_FAILED
    bool repaired = false;                                       // one repair per run at most
    bool launcher_replaced = false;                              // an install of this run put a newer launcher in place

    // Adds one failed start of the version and gives the new count.
    std::uint32_t count_failed_start(const Version& version);
};

}  // namespace kestrove
