#pragma once
// The release store's few operating-system calls, with a Windows and a POSIX
// implementation (os_windows.cpp, os_posix.cpp). Portable code includes only this.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "result.hpp"

namespace kestrove {

namespace fs = std::filesystem;

// "{the system's description} (os error {code})" for a Win32 error code on
// Windows, an errno value elsewhere.
std::string os_error_text(int code);
// os_error_text of the calling thread's last error (GetLastError / errno).
std::string last_os_error_text();
// The same form for an error reported through std::error_code.
std::string error_code_text(const std::error_code& error);

// The whole content of a file.
struct ReadFailure {
    bool not_found = false;  // the file (or a folder on its path) does not exist
    std::string text;        // os_error_text of the failure
};
Result<std::string, ReadFailure> read_whole_file(const fs::path& path);

// Creates or truncates path, writes all bytes, flushes them to the disk
// (FlushFileBuffers / fsync) and closes. Fails with os_error_text.
Result<void, std::string> write_file_flushed(const fs::path& path, std::string_view bytes);

// Moves a file over another one in one step, replacing it (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING / rename). Fails with os_error_text.
Result<void, std::string> replace_file(const fs::path& from, const fs::path& to);

// Renames a file or folder to a name that must not exist yet. Fails with os_error_text.
Result<void, std::string> move_path(const fs::path& from, const fs::path& to);

}  // namespace kestrove
