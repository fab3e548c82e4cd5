#pragma once
// The hand-over to the newer launcher that the everyday start put in place.

#include <filesystem>

#include "common/options.hpp"

namespace kestrove {

// Starts the newer launcher put in place by the everyday start; 0 when it started,
// else the exit code of an everyday start with the old launcher put back (1 when
// that one would hand over again).
int hand_over(const std::filesystem::path& root, const Options& options);

}  // namespace kestrove
