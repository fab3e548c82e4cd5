/*
 * Wraps the Win32 file calls for reading, writing and moving whole files, and turns a failed call
 * into text from GetLastError. The read and write functions loop over a FileHandle until the data
 * is through, while the moves are single MoveFileExW calls. The last error has to be fetched
 * before a further system call can overwrite it.
 */
#ifdef _WIN32
#include <windows.h>

#include "os.hpp"
#include "text.hpp"
#include "win_handles.hpp"

namespace kestrove {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast; LocalFree has to release it.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring description;
    if (n != 0 && buffer != nullptr) description.assign(buffer, n);
    if (buffer != nullptr) ::LocalFree(buffer);
    // System messages tend to end in a full stop and a line break, which would land before the
    // bracketed code: "Access is denied." with its line break becomes "Access is denied (os error
    // 5)".
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                    description.back() == L' ' || description.back() == L'.')) {
        description.pop_back();
    }
    std::string text = from_wide(description);
    if (text.empty()) text = "error";
    return text + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

std::string error_code_text(const std::error_code& error) {
    if (error.category() == std::system_category()) return os_error_text(error.value());
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<std::string, ReadFailure> read_whole_file(const fs::path& path) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD e = ::GetLastError();
        return fail(ReadFailure{e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND, os_error_text(static_cast<int>(e))});
    }
    std::string content;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail(ReadFailure{false, last_os_error_text()});
        if (got == 0) return content;
        content.append(buffer, got);
    }
}

Result<void, std::string> write_file_flushed(const fs::path& path, std::string_view bytes) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(last_os_error_text());
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, and casting 4 GiB straight to it would give 0. Capped
        // at 1 GiB, a 5 GiB buffer goes out in at least five writes.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return fail(last_os_error_text());
        bytes.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get())) return fail(last_os_error_text());
    // release gives up ownership first, so the destructor does not close the handle again and a
    // failing close can still be reported.
    if (!::CloseHandle(file.release())) return fail(last_os_error_text());
    return {};
}

Result<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(last_os_error_text());
    }
    return {};
}

Result<void, std::string> move_path(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the call itself fails when the target already exists.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(last_os_error_text());
    return {};
}

}  // namespace kestrove
#endif
