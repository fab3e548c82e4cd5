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
