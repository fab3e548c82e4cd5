/*
 * Deletes per-user registry entries under HKEY_CURRENT_USER: the uninstall key, the run values and
 * the application ID keys, the last two found by prefix. The result of each deletion is ignored,
 * so an absent entry does not stop the rest.
 */
#include "unregistration.hpp"

#include <string>
#include <vector>

#include "registration.hpp"
#include "registry.hpp"
#include "text.hpp"

namespace kestrove {
namespace {

std::vector<std::string> beginning_with(const std::vector<std::string>& names, std::string_view prefix) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (name.starts_with(prefix)) kept.push_back(name);
    }
    return kept;
}

}  // namespace

void unregister_from_windows() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(UNINSTALL_KEY).c_str());

    if (const RegistryKey run = open_key(HKEY_CURRENT_USER, RUN_KEY, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) {
        for (const std::string& name : beginning_with(value_names(run.get()), RUN_VALUE_NAME)) {
            ::RegDeleteValueW(run.get(), to_wide(name).c_str());
        }
    }

    // The names are gathered in full before the first deletion, because removing subkeys during an
    // enumeration by index would shift the ones that follow.
    std::vector<std::string> ids;
    if (const RegistryKey all = open_key(HKEY_CURRENT_USER, APP_USER_MODEL_ID_KEY, KEY_READ)) {
        ids = beginning_with(subkey_names(all.get()), APP_USER_MODEL_ID);
    }
    for (const std::string& id : ids) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(std::string(APP_USER_MODEL_ID_KEY) + "\\" + id).c_str());
    }
}

}  // namespace kestrove
