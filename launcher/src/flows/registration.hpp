#pragma once
// Kestrove as Windows knows it for the current user: the installed-apps entry, the
// Start-menu and desktop shortcuts, and the start-with-Windows value.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <vector>

#include "base/version.hpp"
#include "common/user_choices.hpp"
#include "store/installed_app.hpp"
#include "win/registry.hpp"

namespace kestrove {

// Keys under HKEY_CURRENT_USER.
inline constexpr std::string_view UNINSTALL_KEY = INSTALLED_APP_KEY;
inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view RUN_VALUE_NAME = "Kestrove";
inline constexpr std::string_view APP_USER_MODEL_ID_KEY = "Software\\Classes\\AppUserModelId";
// The application user model ID carried by the shortcuts.
inline constexpr std::string_view APP_USER_MODEL_ID = "Kestrove.App";
inline constexpr std::string_view SHORTCUT_DESCRIPTION = "Voice, video and chat with friends";

// Registers Kestrove for the current user, in three independent stages:
// 1. the installed-apps entry (created or opened; every value set regardless of the
//    others; DisplayVersion from the release state when it names a current version;
//    InstallDate kept from an earlier registration), then the log line
//    "registered in installed apps";
// 2. the Start-menu and desktop shortcuts: made when chosen ("{kind} shortcut made",
//    or "{kind} shortcut failed: {error}"), deleted silently when not; a shortcut
//    whose folder cannot be found is skipped;
// 3. the "Kestrove" Run value, set when start_with_windows is chosen, else deleted.
// root_given: --root was on the command line, so the commands carry it. A failure of
// one call stops nothing else; only the shortcut stage logs its failures. Gives the
// errors of the registry calls that failed (stages 1 and 3; a key that cannot be
// opened is one, and ends its stage), for the caller to ignore or report.
[[nodiscard]] std::vector<RegistryError> register_with_windows(const std::filesystem::path& root, bool root_given,
                                                 const Choices& choices);

// Writes DisplayVersion (and refreshes EstimatedSize from the folder named by
// InstallLocation) when the installed-apps key exists and opens for writing; never
// creates the key. Gives the errors of the calls that failed (Missing when there is
// no installed-apps key), for the caller to ignore or report.
[[nodiscard]] std::vector<RegistryError> set_display_version(std::string_view version_text);

// After an install: copies the release's icon (app-{version}\kestrove.ico) over
// root\Kestrove.ico when it is a file, and sets the displayed version
// (set_display_version). Failures are ignored.
void refresh_registration(const std::filesystem::path& root, const Version& version);

// The size of everything under a folder in KiB, rounded up, at most 0xFFFFFFFF.
// Links are not followed; what cannot be read counts as nothing.
std::uint32_t folder_size_kib(const std::filesystem::path& folder);

}  // namespace kestrove
