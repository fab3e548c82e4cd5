/*
 * Sets up a temporary install root around a copied launcher program, runs it there and reads back
 * its log. run and start both put --root and the folder ahead of the test's own arguments; run
 * waits for the result, while start hands back a process handle.
 */
#include "launcher_root.hpp"

#include <sstream>

#include "base/text.hpp"

namespace kestrove::test {

LauncherRoot::LauncherRoot(std::string_view label, std::string_view program) : root_(label) {
    std::filesystem::copy_file(programs_dir() / program, root_.path() / "Kestrove.exe");
}

// Runs before root_ is destroyed, which matters because Windows does not delete the file of a
// running program.
LauncherRoot::~LauncherRoot() { end_processes_under(path()); }

RunResult LauncherRoot::run(const std::vector<std::string>& args, RunOptions options) const {
    std::vector<std::string> all = {"--root", path_to_utf8(path())};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(path() / "Kestrove.exe", all, options);
}

KernelHandle LauncherRoot::start(const std::vector<std::string>& args, RunOptions options) const {
    std::vector<std::string> all = {"--root", path_to_utf8(path())};
    all.insert(all.end(), args.begin(), args.end());
    return start_program(path() / "Kestrove.exe", all, options);
}

void LauncherRoot::write_state_text(const std::string& json) const { write_text(path() / "current.json", json); }

std::vector<std::string> LauncherRoot::log_messages() const { return launcher_log_messages(path()); }

std::vector<std::string> launcher_log_messages(const std::filesystem::path& root) {
    std::vector<std::string> messages;
    std::istringstream in(read_text(root / "data" / "logs" / "launcher.log"));
    for (std::string line; std::getline(in, line);) {
        // Cuts at the first "] " only, so "[7] a] b" gives "a] b"; a line without one is kept
        // whole.
        const auto at = line.find("] ");
        messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
}

// One pass in which next moves on at each exact match. For a, b expected, the lines a, x, b bring
// it to 2 and succeed; b, a leave it at 1.
bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < expected.size() && line == expected[next]) ++next;
    }
    return next == expected.size();
}

}  // namespace kestrove::test
