#pragma once
// The process entry: the --generation answer, the options, the root, the mode.

#include <filesystem>
#include <string>
#include <vector>

#include "common/timing.hpp"

namespace kestrove {

// When args[0] (the first argument after the program name) is exactly
// "--generation": writes "kestrove-launcher 4\n" to standard output (dropped when
// none is attached) and gives true. Otherwise gives false and does nothing.
bool answer_generation(const std::vector<std::wstring>& args);

// LOCALAPPDATA, else the user's temporary folder, joined with "Kestrove".
std::filesystem::path default_root();

// Runs everything after the --generation check and the app's question, with the given
// waits for the everyday start, and gives the exit code.
int run_entry(const std::vector<std::string>& args, const Timing& everyday_timing);

// The whole entry from wmain's arguments: DLLs from the system's folder only, then the
// --generation answer, the app's question, and run_entry with the given waits.
// Kestrove.exe passes the product's (product_timing()); test launchers shorter ones.
// Gives the exit code.
int launcher_main(int argc, wchar_t** argv, const Timing& everyday_timing);

}  // namespace kestrove
