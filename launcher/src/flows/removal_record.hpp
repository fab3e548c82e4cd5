#pragma once
// The user's record of having removed Kestrove: the REG_DWORD RemovedByUser = 1 under
// HKEY_CURRENT_USER\Software\Kestrove. The user's uninstall writes it, the user's own
// setup deletes it, and the deployment's start at sign-in sets nothing up while it is
// there (unless the administrator's policy says to).

#include <string>

#include "base/result.hpp"

namespace kestrove {

inline constexpr const char* USER_KEY = "Software\\Kestrove";
inline constexpr const char* REMOVED_BY_USER_VALUE = "RemovedByUser";

// True when the record is there: RemovedByUser is a REG_DWORD other than 0. A missing
// key or value, or a value of another type, is no record.
bool removed_by_user();

// Writes RemovedByUser = 1, making the key when it is missing. Fails with the
// registry's reason as text.
Result<void, std::string> record_removed_by_user();

// Deletes the value (the key stays, with whatever else it holds). A record that is not
// there is no failure; otherwise fails with the registry's reason as text.
Result<void, std::string> clear_removed_by_user();

}  // namespace kestrove
