#pragma once
// The setup: Kestrove installed, or repaired, for the current user.

#include <filesystem>
#include <string_view>

#include "common/user_choices.hpp"
#include "common/options.hpp"

namespace kestrove {

// Installs or repairs Kestrove: 0 or 1.
int run_setup(const std::filesystem::path& root, const Options& options);

// The choices of --choose: each is yes exactly when its letter occurs in the text
// (s start menu, d desktop, w start with Windows, o open when done).
Choices parse_choose(std::string_view text);

}  // namespace kestrove
