#pragma once
// Where Kestrove's shortcuts live for the current user.

#include <filesystem>
#include <optional>

namespace kestrove {

// APPDATA joined with Microsoft\Windows\Start Menu\Programs\Kestrove.lnk; none when
// APPDATA is not set.
std::optional<std::filesystem::path> start_menu_shortcut_path();

// The Desktop known folder (FOLDERID_Desktop) joined with Kestrove.lnk; none when
// the folder cannot be found.
std::optional<std::filesystem::path> desktop_shortcut_path();

}  // namespace kestrove
