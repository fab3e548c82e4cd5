#include "flows/update_ring.hpp"

#include <windows.h>

#include "base/ascii_case.hpp"
#include "win/registry.hpp"

namespace kestrove {

RingPolicy read_update_ring() {
    RingPolicy policy;
    // The machine's policy wins over the user's.
    const std::pair<HKEY, const char*> places[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};
    for (const auto& [hive, hive_name] : places) {
        const auto key = open_key(hive, UPDATE_POLICY_KEY, KEY_QUERY_VALUE);
        if (!key) continue;
        const auto value = read_string_value(key->get(), UPDATE_RING_VALUE);
        if (!value) continue;
        const std::string where = std::string(hive_name) + "\\" + UPDATE_POLICY_KEY + "\\" + UPDATE_RING_VALUE;
        for (const auto& [ring, ring_name] : {std::pair{UpdateRing::Early, "early"}, std::pair{UpdateRing::Late, "late"}}) {
            if (!equals_ignoring_ascii_case(*value, ring_name)) continue;
            policy.ring = ring;
            policy.notes.push_back(std::string("update ring ") + ring_name + " (policy " + where + ")");
            return policy;
        }
        policy.notes.push_back("policy " + where + " ignored: \"" + value->substr(0, 64) + "\" is not early or late");
    }
    return policy;
}

}  // namespace kestrove
