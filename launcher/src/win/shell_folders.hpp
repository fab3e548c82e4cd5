#pragma once
// Where Kestrove's shortcuts live for the current user, and the user's profile folder.

#include <filesystem>
#include <optional>

namespace kestrove {

// APPDATA joined with Microsoft\Windows\Start Menu\Programs\Kestrove.lnk; none when
// APPDATA is not set.
std::optional<std::filesystem::path> start_menu_shortcut_path();

// The Desktop known folder (FOLDERID_Desktop) joined with Kestrove.lnk; none when
// the folder cannot be found.
std::optional<std::filesystem::path> desktop_shortcut_path();

// The current user's profile folder (FOLDERID_Profile, C:\Users\{name}); none when the
// shell cannot say.
std::optional<std::filesystem::path> profile_folder();

}  // namespace kestrove
