#pragma once
// Running kestrove-publish in-process from its tests.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "publish.hpp"

namespace kestrove::publish {

// What one run of the tool gave.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool with the arguments (without the program name).
inline ToolRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = run_publish(args, out, err);
    return {code, out.str(), err.str()};
}

// A path as the tool's argument text.
inline std::string p(const std::filesystem::path& path) { return path_to_utf8(path); }

// pack of the release folder into the tree on the stable channel, signed with the key
// file as "main", with the options in more before the folder.
inline ToolRun pack_on_stable(const std::filesystem::path& tree, const std::filesystem::path& key,
                              const std::filesystem::path& folder, const std::string& version,
                              const std::string& sequence, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"pack",  "--version", version, "--channel", "stable", "--sequence", sequence,
                                     "--key", p(key),      "--name", "main",     "--tree", p(tree)};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(p(folder));
    return run(args);
}

}  // namespace kestrove::publish
