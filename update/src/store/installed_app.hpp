#pragma once
// Kestrove's entry in the current user's installed apps, as setup writes it
// (launcher/src/flows/registration.cpp) and as the publishing tool names it to
// package managers that find installed apps by it.

#include <string_view>

namespace kestrove {

// The entry's key under HKEY_CURRENT_USER and its last part, the entry's name.
inline constexpr std::string_view INSTALLED_APP_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrove";
inline constexpr std::string_view INSTALLED_APP_KEY_NAME = "Kestrove";
static_assert(INSTALLED_APP_KEY.ends_with(INSTALLED_APP_KEY_NAME) &&
              INSTALLED_APP_KEY[INSTALLED_APP_KEY.size() - INSTALLED_APP_KEY_NAME.size() - 1] == '\\');

// Its DisplayName and Publisher values.
inline constexpr std::string_view INSTALLED_APP_DISPLAY_NAME = "Kestrove";
inline constexpr std::string_view INSTALLED_APP_PUBLISHER = "Kestrove";

}  // namespace kestrove
