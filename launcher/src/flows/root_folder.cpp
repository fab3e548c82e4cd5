#include "flows/root_folder.hpp"

#include <windows.h>

#include <optional>
#include <system_error>
#include <vector>

#include "system/os.hpp"
#include "win/file_identity.hpp"
#include "win/private_folder.hpp"
#include "win/shell_folders.hpp"

namespace kestrove {
namespace {

// The path without "." and ".." and without a trailing separator.
std::filesystem::path normalised(const std::filesystem::path& path) {
    std::filesystem::path p = path.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// The folders of the path that do not exist, the deepest first, up to the deepest one
// that does (or the path's root, which is never in the list).
struct MissingFolders {
    std::vector<std::filesystem::path> missing;
    std::filesystem::path deepest_existing;
};

MissingFolders missing_folders(const std::filesystem::path& path) {
    MissingFolders found;
    std::filesystem::path p = normalised(path);
    while (p.has_relative_path() && !entry_exists(p)) {
        found.missing.push_back(p);
        p = p.parent_path();
    }
    found.deepest_existing = p;
    return found;
}

// True when the existing folder, links followed, is the profile folder or lies below it.
bool existing_folder_inside_profile(const std::filesystem::path& folder) {
    const auto profile = profile_folder();
    if (!profile) return false;
    const auto profile_final = final_path(*profile);
    const auto folder_final = final_path(folder);
    if (!profile_final || !folder_final) return false;
    auto in_folder = folder_final->begin();
    for (auto in_profile = profile_final->begin(); in_profile != profile_final->end(); ++in_profile, ++in_folder) {
        // A trailing separator of the profile's path is an empty last component.
        if (in_profile->empty() && std::next(in_profile) == profile_final->end()) break;
        if (in_folder == folder_final->end() || in_folder->native() != in_profile->native()) return false;
    }
    return true;
}

}  // namespace

bool is_inside_profile(const std::filesystem::path& path) {
    return existing_folder_inside_profile(missing_folders(path).deepest_existing);
}

Result<void, std::string> make_install_root(const std::filesystem::path& root) {
    const MissingFolders folders = missing_folders(root);
    if (folders.missing.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(root, ec)) return {};
        return fail(std::string("it is not a folder"));
    }
    LocalMemory descriptor;
    if (!existing_folder_inside_profile(folders.deepest_existing)) {
        auto made = private_folder_descriptor();
        if (!made) return fail("its access list could not be made: " + os_error_text(static_cast<int>(made.error())));
        descriptor = std::move(*made);
    }
    for (auto folder = folders.missing.rbegin(); folder != folders.missing.rend(); ++folder) {
        const unsigned long code = create_folder(*folder, descriptor.get());
        std::error_code ec;
        if (code == ERROR_SUCCESS || (code == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(*folder, ec))) {
            continue;
        }
        return fail(os_error_text(static_cast<int>(code)));
    }
    return {};
}

}  // namespace kestrove
