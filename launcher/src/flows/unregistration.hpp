#pragma once
// Removing what the registration made, with everything else under the same names; or,
// for a root whose files the uninstall leaves, only what names that root.

#include <filesystem>

namespace kestrove {

// Under HKEY_CURRENT_USER: deletes the installed-apps key with all it holds, every
// Run value whose name begins with "Kestrove" and every AppUserModelId subkey whose
// name begins with "Kestrove.App" (case-sensitive). Names are collected first and
// deleted afterwards. Failures are ignored.
void unregister_from_windows();

// The same names, but each only when it names the root, so that another root's
// install keeps its registrations: the installed-apps key when its InstallLocation is
// the root; a Run value whose command's program lies inside the root; an
// AppUserModelId subkey with a text value that names a path inside it (the text as a
// path, or a command's program); and the Start-menu and desktop shortcuts whose
// target lies inside it. A path inside a Kestrove install root below the root
// (is_kestrove_root) is that install's, not the root's. A command's program is its
// quoted first argument, or its text up to the first space. Paths are compared after
// lexical normalisation, in full Unicode lower case, trailing separators aside.
// Failures are ignored.
void unregister_root_from_windows(const std::filesystem::path& root);

}  // namespace kestrove
