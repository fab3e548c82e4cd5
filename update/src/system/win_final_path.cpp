/*
 * Opens the path, which follows its links, and asks the system for the name behind the handle.
 */
#ifdef _WIN32
#include "system/win_final_path.hpp"

#include <windows.h>

#include <string>

#include "system/win_handles.hpp"

namespace kestrove {

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    FileHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        // On success n leaves out the terminator; otherwise it is the size needed. A 300-character
        // result gives 301 first, the buffer grows to 302, and the next call gives 300.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(n + 1);
    }
}

}  // namespace kestrove
#endif
