/*
 * Deletes a tree depth first: remove_tree reads the attributes of the top path, then remove_entry
 * sorts each entry into link, file or folder and calls itself for a folder's contents. Failures
 * are not reported; a folder with something left inside simply fails to go.
 */
#include "remove_tree.hpp"

#include <windows.h>

#include <string>

#include "win_handles.hpp"

namespace kestrove {
namespace {

void remove_file(const std::filesystem::path& path, DWORD attributes) {
    // The attributes are changed only after a plain delete has failed.
    if (::DeleteFileW(path.c_str())) return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        ::DeleteFileW(path.c_str());
    }
}

void remove_folder(const std::filesystem::path& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    ::RemoveDirectoryW(path.c_str());
}

void remove_entry(const std::filesystem::path& path, DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Tested before the folder case because a junction also counts as a directory, and listing it
    // would delete the target's contents.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // The link itself, never what it points at.
        if (folder) {
            remove_folder(path, attributes);
        } else {
            remove_file(path, attributes);
        }
        return;
    }
    if (!folder) {
        remove_file(path, attributes);
        return;
    }
    WIN32_FIND_DATAW found{};
    FindHandle listing(::FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (listing) {
        do {
            const std::wstring name = found.cFileName;
            // Following "." would recurse without end, and ".." would climb out of the folder.
            if (name == L"." || name == L"..") continue;
            remove_entry(path / name, found.dwFileAttributes);
        } while (::FindNextFileW(listing.get(), &found));
        // An open search handle keeps the folder in use, so it is closed before the folder is
        // removed.
        listing.reset();
    }
    remove_folder(path, attributes);
}

}  // namespace

void remove_tree(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // The failure value has all bits set and would otherwise pass for a read-only folder link.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    remove_entry(path, attributes);
}

}  // namespace kestrove
