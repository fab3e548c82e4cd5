#pragma once
// The case of ASCII letters only (other bytes exactly): comparing and changing it.

#include <string>
#include <string_view>

namespace kestrove {

// Same length, and equal byte for byte once A-Z are taken as a-z.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text with A-Z as a-z.
std::string ascii_lower(std::string_view text);
// The text with a-z as A-Z.
std::string ascii_upper(std::string_view text);

}  // namespace kestrove
