#include "flows/update_ring.hpp"

#include <windows.h>

#include "base/ascii_case.hpp"
#include "win/registry.hpp"

namespace kestrove {

void look_in_policies(const char* value, const std::function<bool(HKEY key, const std::string& where)>& look) {
    const std::pair<HKEY, const char*> places[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};
    for (const auto& [hive, hive_name] : places) {
        const auto key = open_key(hive, UPDATE_POLICY_KEY, KEY_QUERY_VALUE);
        if (!key) continue;
        if (look(key->get(), std::string(hive_name) + "\\" + UPDATE_POLICY_KEY + "\\" + value)) return;
    }
}

RingPolicy read_update_ring() {
    RingPolicy policy;
    look_in_policies(UPDATE_RING_VALUE, [&](HKEY key, const std::string& where) {
        const auto value = read_string_value(key, UPDATE_RING_VALUE);
        if (!value) return false;
        for (const auto& [ring, ring_name] : {std::pair{UpdateRing::Early, "early"}, std::pair{UpdateRing::Late, "late"}}) {
            if (!equals_ignoring_ascii_case(*value, ring_name)) continue;
            policy.ring = ring;
            policy.notes.push_back(std::string("update ring ") + ring_name + " (policy " + where + ")");
            return true;
        }
        policy.notes.push_back("policy " + where + " ignored: \"" + value->substr(0, 64) + "\" is not early or late");
        return false;
    });
    return policy;
}

}  // namespace kestrove
