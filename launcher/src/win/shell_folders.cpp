#include "win/shell_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace kestrove {
namespace {

constexpr const wchar_t* SHORTCUT_NAME = L"Kestrove.lnk";

}  // namespace

std::optional<std::filesystem::path> start_menu_shortcut_path() {
    const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(L"APPDATA", value.data(), n);
    if (got == 0 || got >= n) return std::nullopt;
    value.resize(got);
    return std::filesystem::path(value) / L"Microsoft" / L"Windows" / L"Start Menu" / L"Programs" / SHORTCUT_NAME;
}

std::optional<std::filesystem::path> desktop_shortcut_path() {
    PWSTR folder = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(hr) && folder != nullptr) path = std::filesystem::path(folder) / SHORTCUT_NAME;
    ::CoTaskMemFree(folder);
    return path;
}

}  // namespace kestrove
