#pragma once
#include <filesystem>

#include "options.hpp"
#include "timing.hpp"

namespace kestrove {

// The everyday start with the given waits (the entry uses the product's).
int run_everyday_start(const std::filesystem::path& root, const Options& options, const Timing& timing);

}  // namespace kestrove
