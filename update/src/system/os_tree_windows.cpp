/*
 * Removes, measures and probes folder trees through the Win32 API. One listing loop feeds three
 * recursive walks, which decide by each entry's attributes whether to descend, and reparse points
 * are not entered. Removal ignores single failures and checks at the end whether the path is gone,
 * while the probe reports whether some file below refuses to be opened for removal or replacement.
 */
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "system/os.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

namespace fs = std::filesystem;
namespace {

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

void remove_file(const fs::path& path, DWORD attributes) {
    if (::DeleteFileW(path.c_str())) return;
    // DeleteFileW refuses a read-only file, so that one attribute is cleared and the deletion
    // tried again.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        ::DeleteFileW(path.c_str());
    }
}

void remove_folder(const fs::path& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    ::RemoveDirectoryW(path.c_str());
}

// Calls visit(path, attributes) for each entry of the folder but "." and "..".
template <class Visit>
void for_each_entry(const fs::path& folder, Visit visit) {
    WIN32_FIND_DATAW found{};
    // The first entry arrives with the opening of the listing, hence the do-while below. A folder
    // that cannot be listed yields no entries.
    FindHandle listing(
        ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!listing) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        visit(folder / name, found);
    } while (::FindNextFileW(listing.get(), &found));
}

void remove_entry(const fs::path& path, DWORD attributes) {
    // Links must be sorted out before the walk: descending into a junction would delete what its
    // target holds.
    if (is_link(attributes) || !is_folder(attributes)) {
        // A link to a folder is a folder entry itself: RemoveDirectoryW takes the link away.
        if (is_folder(attributes)) {
            remove_folder(path, attributes);
        } else {
            remove_file(path, attributes);
        }
        return;
    }
    for_each_entry(path, [](const fs::path& entry, const WIN32_FIND_DATAW& found) {
        remove_entry(entry, found.dwFileAttributes);
    });
    // Comes last, because RemoveDirectoryW takes only an empty folder.
    remove_folder(path, attributes);
}

std::uint64_t size_below(const fs::path& folder) {
    std::uint64_t bytes = 0;
    for_each_entry(folder, [&](const fs::path& entry, const WIN32_FIND_DATAW& found) {
        // Skipping links keeps outside data out of the sum and avoids endless recursion through a
        // link to a parent.
        if (is_link(found.dwFileAttributes)) return;
        if (is_folder(found.dwFileAttributes)) {
            bytes += size_below(entry);
        } else {
            // The high half is widened before the shift, as a 32-bit value cannot be shifted by
            // 32. High 1 and low 5 give 4294967301.
            bytes += (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
    });
    return bytes;
}

// True when the file cannot be opened for what removing or replacing it needs,
// while others may still read, write and delete it: then someone holds it open
// without that sharing, or runs it (a running program refuses writing).
bool file_in_use(const fs::path& path, DWORD attributes) {
    DWORD access = DELETE;
    // A read-only file refuses write access whether or not anyone uses it, so asking for it would
    // report a false use.
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) access |= FILE_WRITE_DATA;
    FileHandle file(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // The open itself is the test, and it changes nothing. Another reason for failing, such as
    // denied access, counts as in use too.
    return !file;
}

bool in_use_below(const fs::path& folder) {
    bool in_use = false;
    for_each_entry(folder, [&](const fs::path& entry, const WIN32_FIND_DATAW& found) {
        // The callback cannot stop the listing, so after the first hit the remaining entries are
        // passed over.
        if (in_use || is_link(found.dwFileAttributes)) return;
        in_use = is_folder(found.dwFileAttributes) ? in_use_below(entry) : file_in_use(entry, found.dwFileAttributes);
    });
    return in_use;
}

}  // namespace

bool remove_tree(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    remove_entry(path, attributes);
    return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::uint64_t tree_size(const fs::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass as both link and folder, so it is
    // tested first.
    if (attributes == INVALID_FILE_ATTRIBUTES || is_link(attributes) || !is_folder(attributes)) return 0;
    return size_below(folder);
}

bool tree_in_use(const fs::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || is_link(attributes)) return false;
    // Unlike tree_size, this accepts a single file as well.
    if (!is_folder(attributes)) return file_in_use(folder, attributes);
    return in_use_below(folder);
}

}  // namespace kestrove
#endif
