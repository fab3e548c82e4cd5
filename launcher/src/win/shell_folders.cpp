/*
 * Works out per-user paths: the Start Menu shortcut from the APPDATA variable, the desktop
 * shortcut and the profile folder by asking the shell. The shortcut paths are only put together,
 * without a check that the files exist.
 */
#include "win/shell_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "system/win_environment.hpp"

namespace kestrove {
namespace {

constexpr const wchar_t* SHORTCUT_NAME = L"Kestrove.lnk";

// A known folder's path; none when the shell cannot say.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    // The shell allocates the string and the caller must free it even when the call fails. The
    // path is therefore copied out first, and both outcomes go on to the free.
    const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(hr) && folder != nullptr) path = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace

std::optional<std::filesystem::path> start_menu_shortcut_path() {
    const std::optional<std::wstring> value = environment_variable(L"APPDATA");
    if (!value) return std::nullopt;
    return std::filesystem::path(*value) / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs" / SHORTCUT_NAME;
}

std::optional<std::filesystem::path> desktop_shortcut_path() {
    const auto desktop = known_folder(FOLDERID_Desktop);
    if (!desktop) return std::nullopt;
    return *desktop / SHORTCUT_NAME;
}

std::optional<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }

}  // namespace kestrove
