#pragma once
// Recognising an install root and its installed launcher, and clearing the root at
// the uninstall.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

// Why the uninstall must not empty this folder, or none when it is a Kestrove
// install root: "it is a drive root", "it is the user's profile folder", or "it
// holds no Kestrove install" (no Kestrove.exe, no current.json and no app-{version}
// folder in it).
std::optional<std::string> install_root_refusal(const std::filesystem::path& root);

// True when the running program file is root\Kestrove.exe (final canonical paths).
bool is_installed_launcher(const std::filesystem::path& root);

// True for the names the uninstall keeps inside the data folder when settings are
// kept: those whose lower-case text begins with "settings.json".
bool is_settings_name(std::string_view name);

// Removes everything under the root except the running program file. The data
// folder goes whole, or, when keep_settings is set, all of it but the entries that
// is_settings_name keeps. Every failure is ignored (a file in use stays).
void clear_root(const std::filesystem::path& root, bool keep_settings);

}  // namespace kestrove
