#pragma once
#include <string_view>

namespace kestrove {

enum class MessageIcon { Information, Error };

// Logs "message: {text}", then shows a modal box with OK only and the icon asked for.
// Returns when the user closes it.
void show_message(std::string_view caption, std::string_view text, MessageIcon icon);

}  // namespace kestrove
