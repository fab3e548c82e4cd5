#pragma once
// Comparing texts ignoring the case of ASCII letters only (other bytes exactly).

#include <string_view>

namespace kestrove {

// Same length, and equal byte for byte once A-Z are taken as a-z.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kestrove
