#pragma once
// Windows command lines: arguments quoted so that the started program's argument
// parser (CommandLineToArgvW rules) gets exactly the texts given. Windows-only.
#ifdef _WIN32

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove {

enum class Quoting {
    WhenNeeded,  // only an argument that is empty or holds white space or quotes
    Always,      // every argument (the paths of command lines that Windows stores)
};

// One argument, quoted as asked.
std::wstring quote_argument(std::wstring_view arg, Quoting quoting = Quoting::WhenNeeded);

// The program path, quoted, followed by each argument quoted as above.
std::wstring build_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kestrove
#endif
