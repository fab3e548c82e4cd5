/*
 * Records an installation with Windows for the current user: the uninstall entry, two shortcuts
 * and the start-with-Windows value. register_with_windows runs these steps in turn, and one that
 * fails does not stop the next. Size, version and shortcut icon are taken from what lies under the
 * root, so its files have to be in place first. set_display_version later refreshes only the
 * version and size of an entry that already exists.
 */
#include "registration.hpp"

#include <windows.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>

#include "layout.hpp"
#include "log.hpp"
#include "registry.hpp"
#include "shell_folders.hpp"
#include "shortcuts.hpp"
#include "state.hpp"
#include "os.hpp"
#include "text.hpp"

namespace kestrove {
namespace {

// A path in double quotes for a command line. Backslashes before the closing quote
// are doubled, so that a root written with a final backslash (D:\K\) does not
// escape the quote for the started program's argument parser.
std::string quoted(const std::filesystem::path& path) {
    std::string text = path_to_utf8(path);
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
    text.append(trailing, '\\');
    return "\"" + text + "\"";
}

// "\"{exe}\"{root option}" followed by the given arguments.
std::string launcher_command(const std::filesystem::path& root, bool root_given, std::string_view arguments) {
    std::string command = quoted(launcher_path(root));
    if (root_given) command += " --root " + quoted(root);
    // Appended as it stands, so the caller's text has to begin with a space.
    command += arguments;
    return command;
}

// Today's local date as YYYYMMDD.
std::string today_text() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char text[16];
    // Zero padding keeps the text at eight digits, so month 3 becomes 03.
    std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
                  static_cast<unsigned>(now.wDay));
    return text;
}

void register_installed_app(const std::filesystem::path& root, bool root_given) {
    // Query access is requested besides write access because InstallDate is read back below.
    const RegistryKey key = create_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_WRITE | KEY_QUERY_VALUE);
    if (!key) return;
    const HKEY k = key.get();
    (void)set_string_value(k, "DisplayName", "Kestrove");
    (void)set_string_value(k, "Publisher", "Kestrove");
    (void)set_string_value(k, "DisplayIcon", path_to_utf8(root / ROOT_ICON_NAME));
    (void)set_string_value(k, "InstallLocation", path_to_utf8(root));
    (void)set_string_value(k, "UninstallString", launcher_command(root, root_given, " --uninstall"));
    (void)set_string_value(k, "QuietUninstallString", launcher_command(root, root_given, " --uninstall --quiet"));
    (void)set_dword_value(k, "NoModify", 1);
    (void)set_dword_value(k, "NoRepair", 1);
    (void)set_dword_value(k, "EstimatedSize", folder_size_kib(root));
    const std::optional<std::string> install_date = read_string_value(k, "InstallDate");
    // Written only when absent or empty, so registering again keeps the first date.
    if (!install_date || install_date->empty()) (void)set_string_value(k, "InstallDate", today_text());
    // Without a current version, a DisplayVersion already in the key stays as it is.
    if (const State state = read_state(root); state.current) (void)set_string_value(k, "DisplayVersion", *state.current);
    log_line("registered in installed apps");
}

// Brings the shortcut in line with the choice: chosen writes it, not chosen deletes one left by an
// earlier run, and an unknown location does neither. kind only words the log line.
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
    // With the error_code overload a failed check means no icon instead of an exception.
    if (std::filesystem::is_regular_file(icon, ec)) content.icon = icon;
    content.app_id = APP_USER_MODEL_ID;
    if (auto made = make_shortcut(*file, content); made) {
        log_line(std::string(kind) + " shortcut made");
    } else {
        log_line(std::string(kind) + " shortcut failed: " + made.error());
    }
}

// Follows the choice both ways, so registering again with the option off removes the value written
// earlier.
void register_start_with_windows(const std::filesystem::path& root, bool root_given, bool chosen) {
    const RegistryKey key = create_key(HKEY_CURRENT_USER, RUN_KEY);
    if (!key) return;
    if (chosen) {
        (void)set_string_value(key.get(), RUN_VALUE_NAME, launcher_command(root, root_given, " --minimised"));
    } else {
        ::RegDeleteValueW(key.get(), to_wide(RUN_VALUE_NAME).c_str());
    }
}

}  // namespace

std::uint32_t folder_size_kib(const std::filesystem::path& folder) {
    // Links in the install are not followed: a link to another disk counts nothing.
    const std::uint64_t bytes = tree_size(folder);
    // Rounds up without adding before the division, which could overflow: 1025 bytes give 1 + 1 =
    // 2 KiB, 1024 give 1 and 0 give 0.
    const std::uint64_t kib = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    // A plain cast would wrap a count beyond 32 bits to a small number, so it is capped instead.
    return static_cast<std::uint32_t>(kib < most ? kib : most);
}

void register_with_windows(const std::filesystem::path& root, bool root_given, const Choices& choices) {
    register_installed_app(root, root_given);
    place_shortcut(start_menu_shortcut_path(), choices.start_menu, "Start-menu", root);
    place_shortcut(desktop_shortcut_path(), choices.desktop, "desktop", root);
    register_start_with_windows(root, root_given, choices.start_with_windows);
}

void set_display_version(std::string_view version_text) {
    // Opens without creating, so an app that has no uninstall entry does not gain a partial one
    // here.
    const RegistryKey key = open_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_WRITE | KEY_QUERY_VALUE);
    if (!key) return;
    (void)set_string_value(key.get(), "DisplayVersion", version_text);
    // No root is passed in, so the folder to measure comes from the entry itself.
    if (const auto location = read_string_value(key.get(), "InstallLocation"); location && !location->empty()) {
        (void)set_dword_value(key.get(), "EstimatedSize", folder_size_kib(path_from_utf8(*location)));
    }
}

}  // namespace kestrove
