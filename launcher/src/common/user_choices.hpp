#pragma once
// What the user chose for the Windows integration.

#include <string>

namespace kestrove {

struct Choices {
    bool start_menu = true;           // a Start-menu shortcut
    bool desktop = true;              // a desktop shortcut
    bool start_with_windows = false;  // start the launcher when the user signs in
    bool open_when_done = true;       // start the app when setup ends

    friend bool operator==(const Choices&, const Choices&) = default;
};

// The usual choices: Start menu yes, desktop yes, start with Windows no, open yes.
inline constexpr Choices USUAL_CHOICES{true, true, false, true};

// The record as the log writes it:
// "Choices { start_menu: true, desktop: true, start_with_windows: false, open_when_done: true }".
std::string choices_text(const Choices& choices);

}  // namespace kestrove
