/*
 * Describes a progress reading to screen readers through the same status_line, bar_fraction (by
 * way of bar_percent) and cancel_enabled that the painting uses, so both tell the same story.
 */
#include "setup/progress_accessible.hpp"

#include <oleacc.h>

#include <string>

#include "base/text.hpp"

namespace kestrove {

std::vector<AccessibleElement> progress_elements(const ProgressView& view, const ProgressLayout& layout) {
    std::vector<AccessibleElement> elements;
    // The push order must match STATUS_ELEMENT, BAR_ELEMENT and CANCEL_ELEMENT, which are
    // positions in this vector.
    elements.push_back(
        {ROLE_SYSTEM_STATICTEXT, to_wide(status_line(view)), {}, STATE_SYSTEM_READONLY, {}, layout.status});
    elements.push_back({ROLE_SYSTEM_PROGRESSBAR, L"Progress", std::to_wstring(bar_percent(view)) + L"%",
                        STATE_SYSTEM_READONLY, {}, layout.track});
    elements.push_back({ROLE_SYSTEM_PUSHBUTTON, L"Cancel", {},
                        STATE_SYSTEM_FOCUSABLE | (cancel_enabled(view) ? 0 : STATE_SYSTEM_UNAVAILABLE), L"Press",
                        layout.cancel});
    return elements;
}

}  // namespace kestrove
