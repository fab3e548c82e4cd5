#pragma once
// Ending the app's processes: every other process whose program lies under the root.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrove {

// The root as the process matching compares it: its text in full Unicode lower case
// with every trailing backslash and forward slash removed.
std::string process_root_text(const std::filesystem::path& root);

// True when a lower-cased program path lies inside the folder given by
// process_root_text: it begins with that text and the next character is a backslash
// or a forward slash. An empty root text matches nothing.
bool program_is_inside(std::string_view root_text, std::string_view lower_program_path);

// Ends (exit code 1) every process other than this one whose program file lies
// inside the root, waiting up to 3000 ms for each to go. Processes that cannot be
// opened or read are passed over; nothing is reported.
void end_app_processes(const std::filesystem::path& root);

}  // namespace kestrove
