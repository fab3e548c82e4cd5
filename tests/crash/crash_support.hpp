#pragma once
// What the tests that kill programs at random moments share.

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include "process_runner.hpp"
#endif

namespace kestrove::test {

// The variable's value; empty when it is not set.
inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The folder of the programs the tests start (this test program's own).
inline std::filesystem::path own_folder() {
#ifdef _WIN32
    return programs_dir();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace kestrove::test
