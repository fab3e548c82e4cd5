#pragma once
// Recognising an install root and its installed launcher, and clearing the root at
// the uninstall.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

// Why the uninstall must not empty this folder, or none when it is a Kestrove
// install root: "is a drive root", "is the user's profile folder", or "holds no
// Kestrove install" (neither the root's mark nor a release state: is_kestrove_root).
std::optional<std::string> install_root_refusal(const std::filesystem::path& root);

// True when setup must refuse the folder given as its root: a folder that holds
// something and is no Kestrove install root (is_kestrove_root). A missing or empty
// folder, or one that cannot be listed, is not refused here.
bool holds_other_files(const std::filesystem::path& root);

// What setup and the launcher say of a folder they refuse for holding other files:
// "{root} already holds other files and is not a Kestrove install: choose an empty
// folder or a new one."
std::string other_files_text(const std::filesystem::path& root);

// True when the installed launcher must not start over this folder: it is no Kestrove
// install root (is_kestrove_root) and holds an entry whose name the install layout never
// gives (letter case aside): anything but the launcher's files, the state's files, the
// root's mark, data and data-{profile}, packages and app-{...} folders. A folder of the
// user's (a downloads folder the setup file was started in with --root .) is so; a root
// from before the mark whose state was lost is not, and its repair goes on.
bool holds_foreign_entries(const std::filesystem::path& root);

// True when a link (is_link_entry) is anywhere under the folder; links are not
// followed.
bool holds_a_link(const std::filesystem::path& folder);

// True when the running program file is root\Kestrove.exe (final canonical paths).
bool is_installed_launcher(const std::filesystem::path& root);

// True for the names the uninstall keeps inside the data folder when settings are
// kept: those whose lower-case text begins with "settings.json".
bool is_settings_name(std::string_view name);

// Removes everything under the root except the running program file. The data
// folder goes whole, or, when keep_settings is set, all of it but the entries that
// is_settings_name keeps, and the root's mark stays too. A link is removed itself
// (remove_tree), never followed, and never taken for the running program; a data
// folder that is a link stays as it is when keep_settings is set. Every failure is
// ignored (a file in use stays; under Wine, a link to a folder).
void clear_root(const std::filesystem::path& root, bool keep_settings);

}  // namespace kestrove
