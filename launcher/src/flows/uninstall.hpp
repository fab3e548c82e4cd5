#pragma once
// The uninstall: Kestrove removed for the current user.

#include <filesystem>

#include "common/options.hpp"

namespace kestrove {

// --uninstall: removes Kestrove for this user. Always 0.
int run_uninstall(const std::filesystem::path& root, const Options& options);

}  // namespace kestrove
