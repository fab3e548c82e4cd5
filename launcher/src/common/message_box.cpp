/*
 * Logs a message and then shows it in a blocking box, in that order, so the log has the text while
 * the box is still open.
 */
#include "common/message_box.hpp"

#include <windows.h>

#include <string>

#include "base/text.hpp"
#include "common/log.hpp"

namespace kestrove {

void show_message(std::string_view caption, std::string_view text, MessageIcon icon) {
    log_line("message: " + std::string(text));
    ::MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(caption).c_str(),
                  MB_OK | (icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace kestrove
