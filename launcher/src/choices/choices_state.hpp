#pragma once
// What the choices page knows while it is up, and how input changes it.

#include <array>
#include <optional>

#include "common/user_choices.hpp"

namespace kestrove {

enum class PageResult { None, Accepted, Cancelled };

struct ChoicesPage {
    bool repair = false;
    bool hover_hit = false;   // the pointer was over an element at the last mouse move
    unsigned hover_index = 0;  // which one
    std::array<bool, 4> values{USUAL_CHOICES.start_menu, USUAL_CHOICES.desktop, USUAL_CHOICES.start_with_windows,
                               USUAL_CHOICES.open_when_done};  // the boxes, in Choices field order
    unsigned focus_index = 0;  // the element with the keyboard focus: the first row at first
    bool focus_shown = false;  // the focus is drawn once the keyboard has been used
    PageResult result = PageResult::None;
};

// Moves the hover to the element under the pointer (none: no element). True when
// the hovered element changed, so the page must be drawn again.
bool hover_at(ChoicesPage& page, std::optional<unsigned> hit);

enum class PageStep { Nothing, Repaint, Close };

// A left-button release over an element: a row toggles its value and takes the
// focus (Repaint), the primary button accepts and Cancel cancels (Close); elsewhere
// Nothing.
PageStep release_at(ChoicesPage& page, std::optional<unsigned> hit);

// The keys the page answers; every other key gets the system's default handling.
enum class PageKey { Tab, ShiftTab, Up, Down, Space, Enter, Escape };

// A key press: Tab and Shift+Tab move the focus through the rows and the two
// buttons in the order they are seen (the rows, then Cancel, then the primary button,
// wrapping round), Up and Down between the rows (they
// stop at the first and the last; on a button they do nothing); Space toggles the
// focused row (Repaint) or presses the focused button (Close); Enter accepts, or
// cancels when Cancel has the focus (Close); Escape cancels (Close). A key that
// moves or toggles also makes the focus shown.
PageStep key_at(ChoicesPage& page, PageKey key);

// Stores the current values as the result.
void accept(ChoicesPage& page);
// Stores cancelled as the result.
void cancel(ChoicesPage& page);

// The accepted choices; none when the page was cancelled or never decided.
std::optional<Choices> page_choices(const ChoicesPage& page);

}  // namespace kestrove
