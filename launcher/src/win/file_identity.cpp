/*
 * Finds the running program's own path, and decides whether two paths name the same file by
 * resolving both and comparing the results part by part.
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
        // A length equal to the buffer size means the path was cut off, so only a smaller n is
        // complete. Otherwise the buffer doubles, from 260 units up to a last try with 33280.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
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
    // Both must end together, or a folder would equal a path inside it.
    return ia == fa->end() && ib == fb->end();
}

}  // namespace kestrove
