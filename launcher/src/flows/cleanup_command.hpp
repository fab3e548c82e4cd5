#pragma once
// The command shell line that deletes the launcher (and the root) after the
// uninstalling process has ended.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace kestrove {

// "ping -n 3 127.0.0.1 >nul & del /f /q \"{exe}\"", followed by
// " & rmdir /s /q \"{root}\"" when remove_root is set. Fails (with the reason) when a
// path holds a character that the command shell would act on even inside double
// quotes ("%", "!", a double quote or a control character): such a path never
// reaches the shell.
[[nodiscard]] Result<std::string, std::string> cleanup_command(const std::filesystem::path& root, bool remove_root);

// The shell's whole command line for the command: "cmd.exe /d /c {command}". /d keeps
// the shell from running the user's AutoRun commands (the Command Processor key's
// AutoRun value) before it.
std::wstring cleanup_shell_line(const std::string& command);

// Starts cmd.exe from the system folder with cleanup_shell_line(command), in the system
// folder, without a window and without waiting. False when it could not be started.
bool start_cleanup(const std::string& command);

}  // namespace kestrove
