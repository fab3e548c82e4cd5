/*
 * Holds the page's behaviour apart from windows and drawing: pointer and key input change a
 * ChoicesPage, and the returned PageStep tells the caller to repaint, close or do nothing. A step
 * that closes the page first records its result, which page_choices turns into the answer
 * afterwards. Indices below four are rows and index straight into values.
 */
#include "choices/choices_state.hpp"

#include "choices/choices_layout.hpp"

namespace kestrove {

bool hover_at(ChoicesPage& page, std::optional<unsigned> hit) {
    // The index is compared only on a hit. Leaving element 2 for empty space reports a change
    // once; further moves over empty space report none.
    const bool changed = page.hover_hit != hit.has_value() || (hit && *hit != page.hover_index);
    page.hover_hit = hit.has_value();
    if (hit) page.hover_index = *hit;
    return changed;
}

PageStep release_at(ChoicesPage& page, std::optional<unsigned> hit) {
    if (!hit) return PageStep::Nothing;
    if (*hit < page.values.size()) {
        page.values[*hit] = !page.values[*hit];
        // The focus follows the click, but focus_shown stays as it was, so using the mouse alone
        // does not bring up the outline.
        page.focus_index = *hit;
        return PageStep::Repaint;
    }
    if (*hit == PRIMARY_BUTTON) {
        accept(page);
        return PageStep::Close;
    }
    if (*hit == CANCEL_BUTTON) {
        cancel(page);
        return PageStep::Close;
    }
    return PageStep::Nothing;
}

namespace {

// The order Tab takes through the elements: as they are seen, the rows from the top, then
// the buttons from the left (Cancel is drawn left of the primary button).
constexpr unsigned TAB_ORDER[] = {0, 1, 2, 3, CANCEL_BUTTON, PRIMARY_BUTTON};
constexpr unsigned TAB_STOPS = sizeof TAB_ORDER / sizeof TAB_ORDER[0];

// The element steps (1 or TAB_STOPS - 1) after the focused one in Tab order.
unsigned tab_from(unsigned focus, unsigned steps) {
    unsigned at = 0;
    while (at < TAB_STOPS && TAB_ORDER[at] != focus) ++at;
    // Stepping back is adding 5 modulo 6, which avoids unsigned values below zero: from Cancel at
    // place 4, (4 + 5) % 6 gives 3, the last row. The inner modulo makes an index not found count
    // as place 0.
    return TAB_ORDER[(at % TAB_STOPS + steps) % TAB_STOPS];
}

}  // namespace

PageStep key_at(ChoicesPage& page, PageKey key) {
    const unsigned rows = static_cast<unsigned>(page.values.size());
    const bool on_row = page.focus_index < rows;
    switch (key) {
    case PageKey::Tab:
        page.focus_index = tab_from(page.focus_index, 1);
        break;
    case PageKey::ShiftTab:
        page.focus_index = tab_from(page.focus_index, TAB_STOPS - 1);
        break;
    case PageKey::Up:
        // Up and Down stop at the first and last row and leave a focused button alone.
        if (on_row && page.focus_index > 0) --page.focus_index;
        break;
    case PageKey::Down:
        if (on_row && page.focus_index + 1 < rows) ++page.focus_index;
        break;
    case PageKey::Space:
        if (on_row) {
            page.values[page.focus_index] = !page.values[page.focus_index];
            break;
        }
        // On a button Space acts as a click, so the page closes.
        return release_at(page, page.focus_index);
    case PageKey::Enter:
        // Enter on a row accepts the page and does not toggle that row.
        if (page.focus_index == CANCEL_BUTTON) cancel(page);
        else accept(page);
        return PageStep::Close;
    case PageKey::Escape:
        cancel(page);
        return PageStep::Close;
    }
    // Even a key that moved nothing, such as Up on the first row, makes the focus visible.
    page.focus_shown = true;
    return PageStep::Repaint;
}

void accept(ChoicesPage& page) { page.result = PageResult::Accepted; }

void cancel(ChoicesPage& page) { page.result = PageResult::Cancelled; }

std::optional<Choices> page_choices(const ChoicesPage& page) {
    if (page.result != PageResult::Accepted) return std::nullopt;
    return Choices{page.values[0], page.values[1], page.values[2], page.values[3]};
}

}  // namespace kestrove
