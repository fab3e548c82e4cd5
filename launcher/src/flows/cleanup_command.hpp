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

// Starts cmd.exe from the system folder with "/c " and the command, in the system
// folder, without a window and without waiting. False when it could not be started.
bool start_cleanup(const std::string& command);

}  // namespace kestrove
