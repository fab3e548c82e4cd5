/*
 * Keeps a per-user flag in the registry that is tested, set and cleared here, each function
 * opening the key with just the access right it needs.
 */
#include "flows/removal_record.hpp"

#include <windows.h>

#include "win/registry.hpp"

namespace kestrove {

bool removed_by_user() {
    const auto key = open_key(HKEY_CURRENT_USER, USER_KEY, KEY_QUERY_VALUE);
    // Whatever keeps the key from opening, not only its absence, counts as no record.
    if (!key) return false;
    const auto value = read_dword_value(key->get(), REMOVED_BY_USER_VALUE);
    return value && *value != 0;
}

Result<void, std::string> record_removed_by_user() {
    auto key = create_key(HKEY_CURRENT_USER, USER_KEY, KEY_SET_VALUE);
    if (!key) return fail(key.error().text);
    if (auto set = set_dword_value(key->get(), REMOVED_BY_USER_VALUE, 1); !set) return fail(set.error().text);
    return {};
}

Result<void, std::string> clear_removed_by_user() {
    auto key = open_key(HKEY_CURRENT_USER, USER_KEY, KEY_SET_VALUE);
    if (!key) {
        // Nothing to delete is success, so clearing twice works; other failures are reported.
        if (key.error().kind == RegistryError::Kind::Missing) return {};
        return fail(key.error().text);
    }
    if (auto deleted = delete_value(key->get(), REMOVED_BY_USER_VALUE);
        !deleted && deleted.error().kind != RegistryError::Kind::Missing) {
        return fail(deleted.error().text);
    }
    return {};
}

}  // namespace kestrove
