#pragma once
#include <string_view>

namespace kestrove {

// Logs "message: {text}", then shows a modal box with OK only: the error icon when
// error is set, else the information icon. Returns when the user closes it.
void show_message(std::string_view caption, std::string_view text, bool error);

}  // namespace kestrove
