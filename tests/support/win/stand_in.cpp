#include "stand_in.hpp"

#include <fstream>

#include "base/text.hpp"
#include "process_runner.hpp"
#include "temp_root.hpp"

namespace kestrove::test {

std::vector<AppStart> read_app_starts(const std::filesystem::path& root) {
    std::vector<AppStart> starts;
    // A missing file reads as no lines, so an app that never started gives an empty list.
    std::ifstream in(root / "stand-in-starts.txt", std::ios::binary);
    AppStart current;
    for (std::string line; std::getline(in, line);) {
        // Only "end" completes a start; a block still without it when the file ends is left out.
        if (line == "end") {
            starts.push_back(std::move(current));
            current = AppStart{};
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first '=', so a value may hold more of them: "arg=a=b" gives the
        // argument "a=b".
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "folder") current.folder = value;
        else if (key == "cwd") current.cwd = value;
        else if (key == "arg") current.args.push_back(value);
        else if (key == "started_ms") current.started_ms = value;
        else current.vars[key] = value;
    }
    return starts;
}

std::filesystem::path install_stand_in(const std::filesystem::path& root, const std::string& version,
                                       const std::vector<std::string>& behaviour) {
    const auto folder = root / path_from_utf8("app-" + version);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(programs_dir() / "stand_in_app.exe", folder / "kestrove.exe",
                               std::filesystem::copy_options::overwrite_existing);
    std::string text;
    for (const std::string& line : behaviour) text += line + "\n";
    if (!behaviour.empty()) write_text(folder / "stand-in.txt", text);
    return folder;
}

}  // namespace kestrove::test
