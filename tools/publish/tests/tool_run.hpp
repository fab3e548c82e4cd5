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

}  // namespace kestrove::publish
