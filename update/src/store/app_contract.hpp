#pragma once
// What the launcher promises the app it starts (docs/app-integration.md): the
// environment of every start, the up file and how the launcher watches for it, how many
// times a release is started before it is given up, and the exit code that asks for a
// restart. The apps' header (sdk/kestrove_app_updates.hpp) stands alone and keeps its own
// copy of what an app reads; the launcher's tests hold the two together.

#include <chrono>
#include <string_view>

namespace kestrove {

// The environment the app is started with. The first three are always set; the last two
// only when they apply, and are removed otherwise.
inline constexpr std::string_view INSTALL_ROOT_VARIABLE = "KS_INSTALL_ROOT";    // the install root
inline constexpr std::string_view LAUNCHER_EXE_VARIABLE = "KS_LAUNCHER_EXE";    // root\Kestrove.exe
inline constexpr std::string_view UP_FILE_VARIABLE = "KS_UP_FILE";              // the up file's path
inline constexpr std::string_view ROLLED_BACK_VARIABLE = "KS_ROLLED_BACK";      // the version rolled back from
inline constexpr std::string_view UPDATE_FAILED_VARIABLE = "KS_UPDATE_FAILED";  // why an update was not installed

// The up file's name in the packages folder: this prefix, then the launcher's process id.
inline constexpr std::string_view UP_FILE_PREFIX = "up-";
// How long a start waits for the up file (UP_TIMEOUT), and how often it looks (WATCH_POLL).
inline constexpr std::chrono::milliseconds UP_TIMEOUT{60000};
inline constexpr std::chrono::milliseconds WATCH_POLL{200};

// How many failed starts of a release there are before it is given up.
inline constexpr int START_ATTEMPTS = 2;

// The exit code with which the app asks its launcher to install what waits and start
// the app again.
inline constexpr int RESTART_EXIT_CODE = 75;

}  // namespace kestrove
