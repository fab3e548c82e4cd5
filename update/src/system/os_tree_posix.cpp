/*
 * Deletes folder trees and adds up their file sizes through one listing loop, whose callback
 * recurses into subfolders. Links are handled as entries of their own, so the walk does not enter
 * their targets. Failures on single entries are passed over, and remove_tree judges by whether the
 * path is still there afterwards.
 */
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "system/os.hpp"

namespace kestrove {

namespace fs = std::filesystem;
namespace {

// Calls visit(path, status) for each entry of the folder but "." and "..", with the
// entry's own status (a link's, not its target's).
template <class Visit>
void for_each_entry(const fs::path& folder, Visit visit) {
    DIR* listing = ::opendir(folder.c_str());
    // A folder that cannot be listed is treated like an empty one.
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path path = folder / name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) visit(path, status);
    }
    ::closedir(listing);
}

void remove_entry(const fs::path& path, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(path.c_str());  // a link is removed itself
        return;
    }
    // The contents go first, since rmdir removes only an empty folder.
    for_each_entry(path, [](const fs::path& entry, const struct stat& s) { remove_entry(entry, s); });
    ::rmdir(path.c_str());
}

std::uint64_t size_below(const fs::path& folder) {
    std::uint64_t bytes = 0;
    for_each_entry(folder, [&](const fs::path& entry, const struct stat& s) {
        if (S_ISDIR(s.st_mode)) {
            bytes += size_below(entry);
        } else if (S_ISREG(s.st_mode)) {
            // Links and special files add nothing to the sum.
            bytes += static_cast<std::uint64_t>(s.st_size);
        }
    });
    return bytes;
}

}  // namespace

bool remove_tree(const fs::path& path) {
    struct stat status {};
    // Nothing to remove counts as success.
    if (::lstat(path.c_str(), &status) != 0) return true;
    remove_entry(path, status);
    return ::lstat(path.c_str(), &status) != 0;
}

std::uint64_t tree_size(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return 0;
    return size_below(folder);
}

// POSIX lets open files be unlinked, so an open file does not block removal.
bool tree_in_use(const fs::path&) { return false; }

}  // namespace kestrove
#endif
