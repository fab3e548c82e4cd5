/*
 * Computes the page's rectangles from the client size and DPI alone, and finds the element under a
 * point from those same rectangles. Text and rows hang from the top edge, the buttons from the
 * bottom right corner. Nothing is kept between calls, so painting and hit testing agree as long as
 * both pass the same size and DPI.
 */
#include "choices/choices_layout.hpp"

namespace kestrove {

ChoicesLayout choices_layout(int width, int height, unsigned dpi) {
    const auto s = [dpi](int v) { return scaled(v, dpi); };
    ChoicesLayout l;
    l.title = {s(24), s(24), width - s(24), s(24) + s(26)};
    l.subtitle = {s(24), s(24) + s(32), width - s(24), s(24) + s(52)};
    for (int i = 0; i < 4; ++i) {
        // The row height is scaled before it is multiplied, so each row starts exactly where the
        // one above ends, without rounding gaps. Unscaled, row 1 spans 128 to 162.
        const int top = s(24) + s(70) + i * s(34);
        l.rows[i] = {s(24), top, width - s(24), top + s(34)};
        const int x0 = s(24) + s(6);
        const int y0 = top + (s(34) - s(18)) / 2;
        l.boxes[i] = {x0, y0, x0 + s(18), y0 + s(18)};
        l.labels[i] = {x0 + s(18) + s(12), top, width - s(24), top + s(34)};
    }
    const int button_top = height - s(24) - s(36);
    const int button_bottom = height - s(24);
    l.primary = {width - s(24) - s(104), button_top, width - s(24), button_bottom};
    // Worked out from the right edge: at an unscaled width of 440 the primary button spans 312 to
    // 416 and Cancel 196 to 300.
    const int cancel_right = width - s(24) - s(104) - s(12);
    l.cancel = {cancel_right - s(104), button_top, cancel_right, button_bottom};
    l.cancel_inner = {l.cancel.left + 1, l.cancel.top + 1, l.cancel.right - 1, l.cancel.bottom - 1};
    // The focus is drawn s3 inside the element (inside the Cancel outline too), s2 wide.
    for (unsigned i = 0; i < 4; ++i) l.focus[i] = inset(l.rows[i], s(3));
    l.focus[PRIMARY_BUTTON] = inset(l.primary, s(3));
    l.focus[CANCEL_BUTTON] = inset(l.cancel, s(3));
    l.focus_width = s(2);
    l.title_font = s(18);
    l.body_font = s(14);
    l.strong_font = s(14);
    l.row_radius = s(8);
    l.box_radius = s(5);
    l.inner_box_radius = s(4);
    l.button_radius = s(10);
    return l;
}

Box inner_box(const Box& box) { return {box.left + 2, box.top + 2, box.right - 2, box.bottom - 2}; }

std::optional<unsigned> choices_hit(const ChoicesLayout& layout, int x, int y) {
    for (unsigned i = 0; i < 4; ++i) {
        if (contains(layout.rows[i], x, y)) return i;
    }
    if (contains(layout.primary, x, y)) return PRIMARY_BUTTON;
    if (contains(layout.cancel, x, y)) return CANCEL_BUTTON;
    return std::nullopt;
}

}  // namespace kestrove
