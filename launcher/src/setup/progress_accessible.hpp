#pragma once
// The progress window as screen readers see it.

#include <vector>

#include "setup/progress_view.hpp"
#include "ui/window_accessible.hpp"

namespace kestrove {

// Index of each element of the progress window.
inline constexpr unsigned STATUS_ELEMENT = 0;
inline constexpr unsigned BAR_ELEMENT = 1;
inline constexpr unsigned CANCEL_ELEMENT = 2;

// The window's elements: the status line as text (named by the line), the bar as a
// progress bar named "Progress" whose value is its fill in percent ("13%"), and
// Cancel as a focusable push button (default action "Press"; unavailable when it
// can do nothing). Where each lies comes from the layout.
std::vector<AccessibleElement> progress_elements(const ProgressView& view, const ProgressLayout& layout);

}  // namespace kestrove
