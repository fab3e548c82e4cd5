#pragma once
// The modes the entry chooses between; each returns the process's result.

#include <filesystem>

#include "common/options.hpp"

namespace kestrove {

// --uninstall: removes Kestrove for this user. Always 0.
int run_uninstall(const std::filesystem::path& root, const Options& options);

// The installed launcher's everyday start: run_everyday_start (everyday_start.hpp).

// Starts the newer launcher put in place by the everyday start; 0 when it started,
// else the exit code of an everyday start with the old launcher put back (1 when
// that one would hand over again).
int hand_over(const std::filesystem::path& root, const Options& options);

// Installs or repairs Kestrove: 0 or 1.
int run_setup(const std::filesystem::path& root, const Options& options);

}  // namespace kestrove
