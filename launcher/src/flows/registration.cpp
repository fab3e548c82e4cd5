#include "flows/registration.hpp"

#include <windows.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>

#include "base/text.hpp"
#include "common/log.hpp"
#include "store/layout.hpp"
#include "store/state.hpp"
#include "system/command_line.hpp"
#include "system/os.hpp"
#include "win/registry.hpp"
#include "win/shell_folders.hpp"
#include "win/shortcuts.hpp"

namespace kestrove {
namespace {

// A path in double quotes for a command line. Backslashes before the closing quote
// are doubled, so that a root written with a final backslash (D:\K\) does not
// escape the quote for the started program's argument parser.
std::string quoted(const std::filesystem::path& path) {
    return from_wide(quote_argument(path.wstring(), Quoting::Always));
}

// "\"{exe}\"{root option}" followed by the given arguments.
std::string launcher_command(const std::filesystem::path& root, bool root_given, std::string_view arguments) {
    std::string command = quoted(launcher_path(root));
    if (root_given) command += " --root " + quoted(root);
    command += arguments;
    return command;
}

// Today's local date as YYYYMMDD.
std::string today_text() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
                  static_cast<unsigned>(now.wDay));
    return text;
}

// Adds the call's error to failures when it failed.
void note(std::vector<RegistryError>& failures, RegistryResult result) {
    if (!result) failures.push_back(std::move(result).error());
}

// Stage 1: every value is set regardless of the others; the log line follows once the
// key is open. Gives the failures.
std::vector<RegistryError> register_installed_app(const std::filesystem::path& root, bool root_given) {
    std::vector<RegistryError> failures;
    auto key = create_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_WRITE | KEY_QUERY_VALUE);
    if (!key) {
        failures.push_back(std::move(key).error());
        return failures;
    }
    const HKEY k = key->get();
    note(failures, set_string_value(k, "DisplayName", INSTALLED_APP_DISPLAY_NAME));
    note(failures, set_string_value(k, "Publisher", INSTALLED_APP_PUBLISHER));
    note(failures, set_string_value(k, "DisplayIcon", path_to_utf8(root / ROOT_ICON_NAME)));
    note(failures, set_string_value(k, "InstallLocation", path_to_utf8(root)));
    note(failures, set_string_value(k, "UninstallString", launcher_command(root, root_given, " --uninstall")));
    note(failures,
         set_string_value(k, "QuietUninstallString", launcher_command(root, root_given, " --uninstall --quiet")));
    note(failures, set_dword_value(k, "NoModify", 1));
    note(failures, set_dword_value(k, "NoRepair", 1));
    note(failures, set_dword_value(k, "EstimatedSize", folder_size_kib(root)));
    const std::optional<std::string> install_date = read_string_value(k, "InstallDate");
    if (!install_date || install_date->empty()) note(failures, set_string_value(k, "InstallDate", today_text()));
    if (const State state = read_state(root); state.current) {
        note(failures, set_string_value(k, "DisplayVersion", *state.current));
    }
    log_line("registered in installed apps");
    return failures;
}

void place_shortcut(const std::optional<std::filesystem::path>& file, bool chosen, std::string_view kind,
                    const std::filesystem::path& root) {
    if (!file) return;
    if (!chosen) {
        ::DeleteFileW(file->c_str());
        return;
    }
    ShortcutContent content;
    content.target = launcher_path(root);
    content.working_dir = root;
    content.description = SHORTCUT_DESCRIPTION;
    const std::filesystem::path icon = root / ROOT_ICON_NAME;
    std::error_code ec;
    if (std::filesystem::is_regular_file(icon, ec)) content.icon = icon;
    content.app_id = APP_USER_MODEL_ID;
    if (auto made = make_shortcut(*file, content); made) {
        log_line(std::string(kind) + " shortcut made");
    } else {
        log_line(std::string(kind) + " shortcut failed: " + made.error());
    }
}

// Stage 3: the Run value set when chosen, else deleted (a value that is not there is
// no failure). Gives the failures.
std::vector<RegistryError> register_start_with_windows(const std::filesystem::path& root, bool root_given,
                                                       bool chosen) {
    std::vector<RegistryError> failures;
    auto key = create_key(HKEY_CURRENT_USER, RUN_KEY);
    if (!key) {
        failures.push_back(std::move(key).error());
    } else if (chosen) {
        note(failures, set_string_value(key->get(), RUN_VALUE_NAME, launcher_command(root, root_given, " --minimised")));
    } else if (auto deleted = delete_value(key->get(), RUN_VALUE_NAME);
               !deleted && deleted.error().kind != RegistryError::Kind::Missing) {
        failures.push_back(std::move(deleted).error());
    }
    return failures;
}

}  // namespace

std::uint32_t folder_size_kib(const std::filesystem::path& folder) {
    // Links in the install are not followed: a link to another disk counts nothing.
    const std::uint64_t bytes = tree_size(folder);
    const std::uint64_t kib = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(kib < most ? kib : most);
}

std::vector<RegistryError> register_with_windows(const std::filesystem::path& root, bool root_given,
                                                 const Choices& choices) {
    std::vector<RegistryError> failures = register_installed_app(root, root_given);
    place_shortcut(start_menu_shortcut_path(), choices.start_menu, "Start-menu", root);
    place_shortcut(desktop_shortcut_path(), choices.desktop, "desktop", root);
    for (RegistryError& failure : register_start_with_windows(root, root_given, choices.start_with_windows)) {
        failures.push_back(std::move(failure));
    }
    return failures;
}

void refresh_registration(const std::filesystem::path& root, const Version& version) {
    const auto icon = app_dir(root, version) / RELEASE_ICON_NAME;
    std::error_code ec;
    if (std::filesystem::is_regular_file(icon, ec)) {
        // A copy that fails leaves the earlier icon: the next install copies again.
        (void)::CopyFileW(icon.c_str(), (root / ROOT_ICON_NAME).c_str(), FALSE);
    }
    // Nothing is reported: without an installed-apps entry (--no-register) there is
    // nothing to bring up to date, and a failed write is redone after the next update.
    (void)set_display_version(version.to_string());
}

std::vector<RegistryError> set_display_version(std::string_view version_text) {
    std::vector<RegistryError> failures;
    auto key = open_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_WRITE | KEY_QUERY_VALUE);
    if (!key) {
        failures.push_back(std::move(key).error());
        return failures;
    }
    note(failures, set_string_value(key->get(), "DisplayVersion", version_text));
    if (const auto location = read_string_value(key->get(), "InstallLocation"); location && !location->empty()) {
        note(failures, set_dword_value(key->get(), "EstimatedSize", folder_size_kib(path_from_utf8(*location))));
    }
    return failures;
}

}  // namespace kestrove
