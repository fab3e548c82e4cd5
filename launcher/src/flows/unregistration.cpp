#include "flows/unregistration.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "flows/registration.hpp"
#include "store/root_mark.hpp"
#include "win/lower_case.hpp"
#include "win/processes.hpp"
#include "win/registry.hpp"
#include "win/shell_folders.hpp"
#include "win/shortcuts.hpp"

namespace kestrove {
namespace {

std::vector<std::string> beginning_with(const std::vector<std::string>& names, std::string_view prefix) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        // With the prefix "Kestrove", "Kestrove" and "Kestrove2" are kept and "kestrove" is not.
        if (name.starts_with(prefix)) kept.push_back(name);
    }
    return kept;
}

// A path's text for comparing: ".." and "." resolved, separators made backslashes,
// lower case, no trailing separator.
std::string compared_text(const std::filesystem::path& path) { return process_root_text(path.lexically_normal()); }

// The program of a command line: the quoted first argument, or the text up to the
// first space; none when that is empty.
std::optional<std::string> command_program(std::string_view command) {
    if (command.starts_with('"')) {
        const std::size_t end = command.find('"', 1);
        if (end == std::string_view::npos || end == 1) return std::nullopt;
        return std::string(command.substr(1, end - 1));
    }
    const std::string_view program = command.substr(0, command.find(' '));
    if (program.empty()) return std::nullopt;
    return std::string(program);
}

// The text as a path is the root itself.
bool is_root_path(std::string_view text, const std::filesystem::path& root) {
    const std::string root_text = compared_text(root);
    return !root_text.empty() && compared_text(path_from_utf8(text)) == root_text;
}

// The path lies inside the root and inside no other Kestrove install root below it (an
// uninstall of a parent folder leaves the install in it its own).
bool belongs_to_root(const std::filesystem::path& path, const std::string& root_text) {
    if (!program_is_inside(root_text, compared_text(path))) return false;
    for (std::filesystem::path folder = path.lexically_normal().parent_path();
         program_is_inside(root_text, compared_text(folder)); folder = folder.parent_path()) {
        if (is_kestrove_root(folder)) return false;
        if (!folder.has_relative_path()) break;
    }
    return true;
}

// The text as a path, or as a command line's program, belongs to the root. A program
// cut at a space that lies inside the root is a beginning of the whole path, which
// then lies inside it too.
bool names_path_inside(std::string_view text, const std::filesystem::path& root) {
    const std::string root_text = compared_text(root);
    if (belongs_to_root(path_from_utf8(text), root_text)) return true;
    const std::optional<std::string> program = command_program(text);
    return program && belongs_to_root(path_from_utf8(*program), root_text);
}

// Whether any text value of the key names a path inside the root.
bool key_names_root(HKEY key, const std::filesystem::path& root) {
    for (const std::string& name : value_names(key)) {
        const std::optional<std::string> text = read_string_value(key, name);
        if (text && names_path_inside(*text, root)) return true;
    }
    return false;
}

void delete_shortcut_into(const std::optional<std::filesystem::path>& file, const std::filesystem::path& root) {
    if (!file) return;
    const auto target = shortcut_target(*file);
    if (target && names_path_inside(path_to_utf8(*target), root)) ::DeleteFileW(file->c_str());
}

}  // namespace

void unregister_from_windows() {
    // What cannot be removed stays: the uninstall goes on with the rest, and its
    // failures are ignored here.
    (void)delete_tree(HKEY_CURRENT_USER, UNINSTALL_KEY);

    if (const auto run = open_key(HKEY_CURRENT_USER, RUN_KEY, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) {
        // The names are copied out first because deleting during an enumeration shifts the indexes
        // and can skip values.
        for (const std::string& name : beginning_with(value_names(run->get()), RUN_VALUE_NAME)) {
            (void)delete_value(run->get(), name);
        }
    }

    std::vector<std::string> ids;
    if (const auto all = open_key(HKEY_CURRENT_USER, APP_USER_MODEL_ID_KEY, KEY_READ)) {
        ids = beginning_with(subkey_names(all->get()), APP_USER_MODEL_ID);
    }
    for (const std::string& id : ids) {
        (void)delete_tree(HKEY_CURRENT_USER, std::string(APP_USER_MODEL_ID_KEY) + "\\" + id);
    }
}

void unregister_root_from_windows(const std::filesystem::path& root) {
    bool entry_names_root = false;
    if (const auto entry = open_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_READ)) {
        const std::optional<std::string> location = read_string_value(entry->get(), "InstallLocation");
        entry_names_root = location && is_root_path(*location, root);
    }
    if (entry_names_root) (void)delete_tree(HKEY_CURRENT_USER, UNINSTALL_KEY);

    if (const auto run = open_key(HKEY_CURRENT_USER, RUN_KEY, KEY_READ | KEY_SET_VALUE)) {
        for (const std::string& name : beginning_with(value_names(run->get()), RUN_VALUE_NAME)) {
            const std::optional<std::string> command = read_string_value(run->get(), name);
            const std::optional<std::string> program = command ? command_program(*command) : std::nullopt;
            if (program && names_path_inside(*program, root)) (void)delete_value(run->get(), name);
        }
    }

    std::vector<std::string> ids;
    if (const auto all = open_key(HKEY_CURRENT_USER, APP_USER_MODEL_ID_KEY, KEY_READ)) {
        for (const std::string& id : beginning_with(subkey_names(all->get()), APP_USER_MODEL_ID)) {
            const auto key = open_key(all->get(), id, KEY_READ);
            if (key && key_names_root(key->get(), root)) ids.push_back(id);
        }
    }
    for (const std::string& id : ids) {
        (void)delete_tree(HKEY_CURRENT_USER, std::string(APP_USER_MODEL_ID_KEY) + "\\" + id);
    }

    delete_shortcut_into(start_menu_shortcut_path(), root);
    delete_shortcut_into(desktop_shortcut_path(), root);
}

}  // namespace kestrove
