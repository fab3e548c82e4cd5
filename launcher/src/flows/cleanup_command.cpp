#include "flows/cleanup_command.hpp"

#include <windows.h>

#include <string_view>

#include "base/text.hpp"
#include "store/layout.hpp"
#include "system/win_process.hpp"

namespace kestrove {
namespace {

// Characters the command shell expands or acts on inside double quotes: variable
// expansion (% and, with delayed expansion on, !), the quote itself, and line ends.
bool safe_for_shell(std::string_view text) {
    for (const char c : text) {
        // The cast keeps UTF-8 bytes such as 0xC3 above 0x20; as a signed char they would be
        // negative and refused.
        if (c == '%' || c == '!' || c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace

Result<std::string, std::string> cleanup_command(const std::filesystem::path& root, bool remove_root) {
    const std::string exe = path_to_utf8(launcher_path(root));
    const std::string root_text = path_to_utf8(root);
    if (!safe_for_shell(exe) || !safe_for_shell(root_text)) {
        return fail("the path " + root_text + " holds characters that the command shell would change");
    }
    // Three pings take about two seconds, time for this process to end, since a running program
    // file cannot be deleted. Each & goes on even when the step before it failed.
    std::string command = "ping -n 3 127.0.0.1 >nul & del /f /q \"" + exe + "\"";
    if (remove_root) command += " & rmdir /s /q \"" + root_text + "\"";
    return command;
}

std::wstring cleanup_shell_line(const std::string& command) { return L"cmd.exe /d /c " + to_wide(command); }

bool start_cleanup(const std::string& command) {
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return false;
    const std::wstring folder(system, n);
    const std::wstring shell = folder + L"\\cmd.exe";
    ProcessLaunch launch;
    launch.program = shell;
    launch.command_line = cleanup_shell_line(command);
    launch.working_dir = folder;
    launch.flags = CREATE_NO_WINDOW;
    return launch_process(launch).ok();
}

}  // namespace kestrove
