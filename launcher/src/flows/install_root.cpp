#include "flows/install_root.hpp"

#include <windows.h>

#include <system_error>

#include "base/text.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"
#include "win/file_identity.hpp"
#include "win/lower_case.hpp"
#include "win/shell_folders.hpp"

namespace kestrove {
namespace {

bool is_drive_root(const std::filesystem::path& root) {
    if (!root.has_relative_path()) return true;
    // A folder that is the mount point of its volume (C:\, a share, a mounted drive).
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(root.c_str(), volume, MAX_PATH + 1)) return false;
    return same_file(root, std::filesystem::path(volume));
}

bool is_profile_folder(const std::filesystem::path& root) {
    const auto profile = profile_folder();
    return profile && same_file(root, *profile);
}

bool holds_an_install(const std::filesystem::path& root) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(launcher_path(root), ec)) return true;
    if (std::filesystem::is_regular_file(root / STATE_FILE_NAME, ec)) return true;
    for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code entry_ec;
        const auto name = exact_path_utf8(it->path().filename());
        if (name && it->is_directory(entry_ec) && release_folder_version(*name)) return true;
    }
    return false;
}

bool same_components(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

void keep_only_settings(const std::filesystem::path& data) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(data, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto name = exact_path_utf8(it->path().filename());
        if (!name || !is_settings_name(*name)) (void)remove_tree(it->path());
    }
}

}  // namespace

std::optional<std::string> install_root_refusal(const std::filesystem::path& root) {
    if (is_drive_root(root)) return "it is a drive root";
    if (is_profile_folder(root)) return "it is the user's profile folder";
    if (!holds_an_install(root)) return "it holds no Kestrove install";
    return std::nullopt;
}

bool is_installed_launcher(const std::filesystem::path& root) {
    const auto running = running_program_path();
    return running && same_file(*running, launcher_path(root));
}

bool is_settings_name(std::string_view name) { return lower_case(name).starts_with("settings.json"); }

void clear_root(const std::filesystem::path& root, bool keep_settings) {
    std::optional<std::filesystem::path> running;
    if (const auto program = running_program_path()) running = final_path(*program);
    const std::filesystem::path data = data_dir(root);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::filesystem::path entry = it->path();
        // The running program stays; the clean-up command deletes it after this process.
        if (same_components(final_path(entry), running)) continue;
        if (entry == data && keep_settings) {
            keep_only_settings(data);
        } else {
            (void)remove_tree(entry);
        }
    }
}

}  // namespace kestrove
