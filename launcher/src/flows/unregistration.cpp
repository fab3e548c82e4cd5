/*
 * Removes the current user's registry entries in three steps that do not depend on each other: a
 * key that does not open skips only its own step. Run values and model ID subkeys are matched by
 * prefix, so names with a suffix go too.
 */
#include "flows/unregistration.hpp"

#include <string>
#include <vector>

#include "base/text.hpp"
#include "flows/registration.hpp"
#include "win/registry.hpp"

namespace kestrove {
namespace {

std::vector<std::string> beginning_with(const std::vector<std::string>& names, std::string_view prefix) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        // With the prefix "Kestrove", "Kestrove" and "Kestrove2" are kept and "kestrove" is not.
        if (name.starts_with(prefix)) kept.push_back(name);
    }
    return kept;
}

}  // namespace

void unregister_from_windows() {
    // What cannot be removed stays: the uninstall goes on with the rest, and its
    // failures are ignored here.
    (void)delete_tree(HKEY_CURRENT_USER, UNINSTALL_KEY);

    if (const auto run = open_key(HKEY_CURRENT_USER, RUN_KEY, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) {
        // The names are copied out first because deleting during an enumeration shifts the indexes
        // and can skip values.
        for (const std::string& name : beginning_with(value_names(run->get()), RUN_VALUE_NAME)) {
            (void)delete_value(run->get(), name);
        }
    }

    std::vector<std::string> ids;
    if (const auto all = open_key(HKEY_CURRENT_USER, APP_USER_MODEL_ID_KEY, KEY_READ)) {
        ids = beginning_with(subkey_names(all->get()), APP_USER_MODEL_ID);
    }
    for (const std::string& id : ids) {
        (void)delete_tree(HKEY_CURRENT_USER, std::string(APP_USER_MODEL_ID_KEY) + "\\" + id);
    }
}

}  // namespace kestrove
