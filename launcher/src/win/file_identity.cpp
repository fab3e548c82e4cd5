/*
 * Finds the program's own path and compares files by the path Windows reports for an open handle.
 * Both path queries start with MAX_PATH units and retry with a larger buffer. same_file relies on
 * final_path, so a file that cannot be opened equals nothing, not even itself.
 */
#include "win/file_identity.hpp"

#include <windows.h>

#include <string>

#include "system/win_handles.hpp"

namespace kestrove {

std::optional<std::filesystem::path> running_program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A truncated path returns the whole buffer size, so only a smaller n means a complete
        // one.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        // Doubling from 260 makes the last try at 33280 units.
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
    // Access 0 asks for no read or write rights, and FILE_FLAG_BACKUP_SEMANTICS lets folders be
    // opened too.
    FileHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        // When the buffer is too small, n is the needed size, not the length written.
        buffer.resize(n + 1);
    }
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto fa = final_path(a);
    const auto fb = final_path(b);
    if (!fa || !fb) return false;
    auto ia = fa->begin();
    auto ib = fb->begin();
    for (; ia != fa->end() && ib != fb->end(); ++ia, ++ib) {
        if (ia->native() != ib->native()) return false;
    }
    // Both must end together, or C:\a would equal C:\a\b.
    return ia == fa->end() && ib == fb->end();
}

}  // namespace kestrove
