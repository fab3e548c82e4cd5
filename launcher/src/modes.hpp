#pragma once
// The modes the entry chooses between; each returns the process's result.

#include <filesystem>

#include "options.hpp"

namespace kestrove {

// --uninstall: removes Kestrove for this user. Always 0.
int run_uninstall(const std::filesystem::path& root, const Options& options);

// The installed launcher's everyday start: 0, 1 or HAND_OVER.
int run_everyday_start(const std::filesystem::path& root, const Options& options);

// Starts the newer launcher put in place by this run; 0 when it started, else the
// everyday start's result with the old launcher (HAND_OVER becomes 1).
int hand_over(const std::filesystem::path& root, const Options& options);

// Installs or repairs Kestrove: 0 or 1.
int run_setup(const std::filesystem::path& root, const Options& options);

}  // namespace kestrove
