#pragma once
// Windows command lines: arguments quoted so that the started program's argument
// parser (CommandLineToArgvW rules) gets exactly the texts given. Windows-only.
#ifdef _WIN32

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove {

// One argument, quoted only when it needs to be (empty, white space or quotes).
std::wstring quote_argument(std::wstring_view arg);

// The program path, quoted, followed by each argument quoted as above.
std::wstring build_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kestrove
#endif
