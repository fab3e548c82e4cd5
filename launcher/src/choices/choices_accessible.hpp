#pragma once
// The choices page as screen readers see it.

#include <vector>

#include "choices/choices_layout.hpp"
#include "choices/choices_state.hpp"
#include "ui/window_accessible.hpp"

namespace kestrove {

// The page's elements by element index: the four rows as check boxes (named by
// their labels; checked or not, focusable; default action "Check" or "Uncheck"),
// then the primary button (the default one) and Cancel as push buttons (default
// action "Press"). Where each lies comes from the layout.
std::vector<AccessibleElement> choices_elements(const ChoicesPage& page, const ChoicesLayout& layout);

}  // namespace kestrove
