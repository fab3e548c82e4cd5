#pragma once
// Where an administrator puts this machine in staged rollouts, without touching the
// install: the policy value UpdateRing (REG_SZ "early" or "late", in any case) under
// Software\Policies\Kestrove of HKEY_LOCAL_MACHINE, else of HKEY_CURRENT_USER.

#include <string>
#include <vector>

#include "store/rollout.hpp"

namespace kestrove {

inline constexpr const char* UPDATE_POLICY_KEY = "Software\\Policies\\Kestrove";
inline constexpr const char* UPDATE_RING_VALUE = "UpdateRing";

// The ring the policy gives (Normal when none does), and lines for the log: the ring
// taken and where from, and each value that was ignored because it is not a ring.
struct RingPolicy {
    UpdateRing ring = UpdateRing::Normal;
    std::vector<std::string> notes;
};
RingPolicy read_update_ring();

}  // namespace kestrove
