#pragma once
// Removing what the registration made, with everything else under the same names.

namespace kestrove {

// Under HKEY_CURRENT_USER: deletes the installed-apps key with all it holds, every
// Run value whose name begins with "Kestrove" and every AppUserModelId subkey whose
// name begins with "Kestrove.App" (case-sensitive). Names are collected first and
// deleted afterwards. Failures are ignored.
void unregister_from_windows();

}  // namespace kestrove
