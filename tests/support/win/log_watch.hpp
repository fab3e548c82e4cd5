#pragma once
// What a test's code wrote into the launcher log from a moment on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrove::test {

class LogWatch {
public:
    // Opens root's launcher log (open_log, its folder made) and remembers where it ends.
    void start(const std::filesystem::path& root);
    // The messages of the whole lines written since start, each without its time and
    // process ("] " and what comes before it).
    std::vector<std::string> lines() const;

private:
    std::uintmax_t start_ = 0;
};

}  // namespace kestrove::test
