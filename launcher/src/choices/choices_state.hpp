#pragma once
// What the choices page knows while it is up, and how input changes it.

#include <array>
#include <optional>

#include "choices.hpp"

namespace kestrove {

enum class PageResult { None, Accepted, Cancelled };

struct ChoicesPage {
    bool repair = false;
    bool hover_hit = false;   // the pointer was over an element at the last mouse move
    unsigned hover_index = 0;  // which one
    std::array<bool, 4> values{USUAL_CHOICES.start_menu, USUAL_CHOICES.desktop, USUAL_CHOICES.start_with_windows,
                               USUAL_CHOICES.open_when_done};  // the boxes, in Choices field order
    PageResult result = PageResult::None;
};

// Moves the hover to the element under the pointer (none: no element). True when
// the hovered element changed, so the page must be drawn again.
bool hover_at(ChoicesPage& page, std::optional<unsigned> hit);

enum class PageStep { Nothing, Repaint, Close };

// A left-button release over an element: a row toggles its value (Repaint), the
// primary button accepts and Cancel cancels (Close); elsewhere Nothing.
PageStep release_at(ChoicesPage& page, std::optional<unsigned> hit);

// Stores the current values as the result.
void accept(ChoicesPage& page);
// Stores cancelled as the result.
void cancel(ChoicesPage& page);

// The accepted choices; none when the page was cancelled or never decided.
std::optional<Choices> page_choices(const ChoicesPage& page);

}  // namespace kestrove
