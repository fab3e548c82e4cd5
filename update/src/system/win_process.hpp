#pragma once
// Starting a Windows program, with exactly the handles it is meant to inherit.
// Windows-only.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "system/os.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

struct ProcessLaunch {
    std::filesystem::path program;
    std::wstring command_line;                          // as CreateProcessW reads it, the program first
    std::optional<std::filesystem::path> working_dir;   // none: this process's working folder
    std::optional<std::wstring> environment;            // a Unicode block; none: this process's
    // The child's standard handles; null: none. When at least one is given, the child
    // gets these three; when none is, it gets no standard handles from this process.
    HANDLE std_input = nullptr;
    HANDLE std_output = nullptr;
    HANDLE std_error = nullptr;
    DWORD flags = 0;                                    // creation flags (CREATE_NO_WINDOW, ...)
};

// Starts the program. The child inherits the standard handles given (as duplicates
// made for it, so the caller's handles keep their own inheritance) and no other handle
// of this process, even when another thread starts a program at the same moment.
// Gives the process handle (the thread's is closed), or the failed call's error (its
// system code and text).
Result<KernelHandle, OsError> launch_process(const ProcessLaunch& launch);

// The exit code of an ended process, as the signed 32-bit value its program gave (a
// crash's 0xC0000005 is negative). None when the system cannot say (its last error then
// tells why); an unended process gives STILL_ACTIVE (259).
std::optional<long> process_exit_code(HANDLE process);

}  // namespace kestrove
#endif
