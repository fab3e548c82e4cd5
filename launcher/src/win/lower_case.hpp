#pragma once
#include <string>
#include <string_view>

namespace kestrove {

// The full Unicode lower case of a UTF-8 text (not only of ASCII letters).
std::string lower_case(std::string_view text);

}  // namespace kestrove
