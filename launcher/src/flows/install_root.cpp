#include "flows/install_root.hpp"

#include <windows.h>

#include <system_error>

#include "base/text.hpp"
#include "store/layout.hpp"
#include "store/root_mark.hpp"
#include "system/os.hpp"
#include "win/file_identity.hpp"
#include "win/lower_case.hpp"
#include "win/shell_folders.hpp"

namespace kestrove {
namespace {

bool is_drive_root(const std::filesystem::path& root) {
    // A bare "C:\" has nothing after its root and needs no system call.
    if (!root.has_relative_path()) return true;
    // A folder that is the mount point of its volume (C:\, a share, a mounted drive).
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(root.c_str(), volume, MAX_PATH + 1)) return false;
    // The folder is a volume's root when its volume path leads back to itself: for a disk mounted
    // at C:\mnt\disk that folder matches, while C:\mnt\disk\app does not.
    return same_file(root, std::filesystem::path(volume));
}

bool is_profile_folder(const std::filesystem::path& root) {
    const auto profile = profile_folder();
    return profile && same_file(root, *profile);
}

// Two missing paths count as equal, a missing and a present one as different. In clear_root, an
// unresolvable entry therefore stays when the running program's path is unknown as well.
bool same_components(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// The data folder is a folder here, not a link: its entries are removed one by one,
// and remove_tree takes a link among them away as a link.
void keep_only_settings(const std::filesystem::path& data) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(data, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto name = exact_path_utf8(it->path().filename());
        if (!name || !is_settings_name(*name)) remove_tree_best_effort(it->path());
    }
}

// True for a name the install layout gives an entry of the root.
bool is_layout_name(std::string_view name) {
    const std::string lower = lower_case(name);
    for (const std::string_view known : {LAUNCHER_NAME, OLD_LAUNCHER_NAME, NEW_LAUNCHER_NAME, ROOT_ICON_NAME,
                                         STATE_FILE_NAME, STATE_TEMP_NAME, STATE_COPY_NAME, STATE_COPY_TEMP_NAME,
                                         ROOT_MARK_NAME, DATA_FOLDER_NAME, PACKAGES_FOLDER_NAME}) {
        if (lower == lower_case(known)) return true;
    }
    return lower.starts_with(lower_case(std::string(DATA_FOLDER_NAME) + "-")) ||
           lower.starts_with(lower_case(RELEASE_FOLDER_PREFIX));
}

}  // namespace

std::string other_files_text(const std::filesystem::path& root) {
    return path_to_utf8(root) +
           " already holds other files and is not a Kestrove install: choose an empty folder or a new one.";
}

bool holds_foreign_entries(const std::filesystem::path& root) {
    if (is_kestrove_root(root)) return false;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto name = exact_path_utf8(it->path().filename());
        if (!name || !is_layout_name(*name)) return true;
    }
    return false;
}

std::optional<std::string> install_root_refusal(const std::filesystem::path& root) {
    if (is_drive_root(root)) return "is a drive root";
    if (is_profile_folder(root)) return "is the user's profile folder";
    if (!is_kestrove_root(root)) return "holds no Kestrove install";
    return std::nullopt;
}

bool holds_other_files(const std::filesystem::path& root) {
    std::error_code ec;
    const auto it = std::filesystem::directory_iterator(root, ec);
    if (ec || it == std::filesystem::directory_iterator()) return false;
    return !is_kestrove_root(root);
}

bool holds_a_link(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::filesystem::path entry = it->path();
        if (is_link_entry(entry)) return true;
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && holds_a_link(entry)) return true;
    }
    return false;
}

bool is_installed_launcher(const std::filesystem::path& root) {
    const auto running = running_program_path();
    return running && same_file(*running, launcher_path(root));
}

// A prefix test, so "Settings.JSON.bak" is kept along with "settings.json", while
// "my-settings.json" is not.
bool is_settings_name(std::string_view name) { return lower_case(name).starts_with("settings.json"); }

void clear_root(const std::filesystem::path& root, bool keep_settings) {
    std::optional<std::filesystem::path> running;
    if (const auto program = running_program_path()) running = final_path(*program);
    const std::filesystem::path data = data_dir(root);
    std::error_code ec;
    const std::filesystem::path mark = root_mark_path(root);
    for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::filesystem::path entry = it->path();
        if (is_link_entry(entry)) {
            // A link goes as a link, whatever it points at. A linked data folder holds
            // the settings that are kept, where the link points: the link stays.
            if (!(entry == data && keep_settings)) remove_tree_best_effort(entry);
            continue;
        }
        // The running program stays; the clean-up command deletes it after this process.
        if (same_components(final_path(entry), running)) continue;
        if (keep_settings && entry == data) {
            keep_only_settings(data);
        } else if (!(keep_settings && entry == mark)) {
            // With the settings the mark stays, so that a later setup takes the folder.
            remove_tree_best_effort(entry);
        }
    }
}

}  // namespace kestrove
