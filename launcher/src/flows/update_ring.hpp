#pragma once
// Where an administrator puts this machine in staged rollouts, without touching the
// install: the policy value UpdateRing (REG_SZ "early" or "late", in any case) under
// Software\Policies\Kestrove of HKEY_LOCAL_MACHINE, else of HKEY_CURRENT_USER.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "store/rollout.hpp"

namespace kestrove {

inline constexpr const char* UPDATE_POLICY_KEY = "Software\\Policies\\Kestrove";
inline constexpr const char* UPDATE_RING_VALUE = "UpdateRing";

// Calls look with each policy key there is, the machine's (HKEY_LOCAL_MACHINE) before the
// user's (HKEY_CURRENT_USER), and the name of the value as the log names it
// ("HKLM\Software\Policies\Kestrove\{value}"), until look returns true: the machine's
// policy wins over the user's. Every administrator's policy value is read this way.
void look_in_policies(const char* value, const std::function<bool(HKEY key, const std::string& where)>& look);

// The ring the policy gives (Normal when none does), and lines for the log: the ring
// taken and where from, and each value that was ignored because it is not a ring.
struct RingPolicy {
    UpdateRing ring = UpdateRing::Normal;
    std::vector<std::string> notes;
};
RingPolicy read_update_ring();

}  // namespace kestrove
