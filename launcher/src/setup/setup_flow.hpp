#pragma once
#include <string_view>

#include "common/choices.hpp"

namespace kestrove {

// The choices of --choose: each is yes exactly when its letter occurs in the text
// (s start menu, d desktop, w start with Windows, o open when done).
Choices parse_choose(std::string_view text);

}  // namespace kestrove
