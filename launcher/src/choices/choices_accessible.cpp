/*
 * Turns the page's state and layout into a flat list for screen readers, where an element's place
 * in the list is the index by which the window is later asked to act on it.
 */
#include "choices/choices_accessible.hpp"

#include <oleacc.h>

#include "choices/choices_texts.hpp"

namespace kestrove {

std::vector<AccessibleElement> choices_elements(const ChoicesPage& page, const ChoicesLayout& layout) {
    std::vector<AccessibleElement> elements;
    for (unsigned i = 0; i < 4; ++i) {
        const bool checked = page.values[i];
        elements.push_back({ROLE_SYSTEM_CHECKBUTTON, ROW_LABELS[i], {},
                            STATE_SYSTEM_FOCUSABLE | (checked ? STATE_SYSTEM_CHECKED : 0),
                            checked ? L"Uncheck" : L"Check", layout.rows[i]});
    }
    // The push order has to match PRIMARY_BUTTON (4) and CANCEL_BUTTON (5), or a reader's press
    // would reach the wrong button.
    elements.push_back({ROLE_SYSTEM_PUSHBUTTON, primary_label(page.repair), {},
                        STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_DEFAULT, L"Press", layout.primary});
    elements.push_back({ROLE_SYSTEM_PUSHBUTTON, CANCEL_LABEL, {}, STATE_SYSTEM_FOCUSABLE, L"Press", layout.cancel});
    return elements;
}

}  // namespace kestrove
