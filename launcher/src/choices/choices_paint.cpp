/*
 * Draws the page from back to front, each shape over the ones before it, at the places
 * choices_layout gives. The page state picks colours and marks and is not changed here.
 */
#include "choices/choices_paint.hpp"

#include "choices/choices_layout.hpp"
#include "choices/choices_texts.hpp"
#include "ui/drawing.hpp"

namespace kestrove {

void paint_choices(HDC dc, int width, int height, unsigned dpi, const ChoicesPage& page, const SetupColours& c) {
    const ChoicesLayout l = choices_layout(width, height, dpi);
    const Font title_font = make_font(l.title_font, 600);
    const Font body_font = make_font(l.body_font, 400);
    const Font strong_font = make_font(l.strong_font, 600);
    ::SetBkMode(dc, TRANSPARENT);
    // Both flags are needed: hover_index keeps the last element after the pointer has left, and
    // focus_index names an element even while the focus is not shown.
    const auto hovered = [&page](unsigned element) { return page.hover_hit && page.hover_index == element; };
    const auto focused = [&page](unsigned element) { return page.focus_shown && page.focus_index == element; };

    // Two fills make the window's frame: the second lies one pixel inside the first, so a
    // one-pixel border stays visible at every DPI.
    fill_shape(dc, {0, 0, width, height}, c.border, 0);
    fill_shape(dc, {1, 1, width - 1, height - 1}, c.background, 0);

    draw_label(dc, page_title(page.repair), l.title, title_font.get(), c.main_text, Align::Left);
    draw_label(dc, page_subtitle(page.repair), l.subtitle, body_font.get(), c.secondary_text, Align::Left,
               Overflow::Ellipsis);

    for (unsigned i = 0; i < 4; ++i) {
        // Fill and text colour are chosen as a pair, and focus_on gets the same pair, so the focus
        // colour is picked for what the row really shows.
        const COLORREF fill = hovered(i) ? c.hover : c.background;
        const COLORREF text = hovered(i) ? c.hover_text : c.main_text;
        if (hovered(i)) fill_shape(dc, l.rows[i], fill, l.row_radius);
        // This has to follow the hover fill, which would otherwise cover the outline.
        if (focused(i)) outline_shape(dc, l.focus[i], focus_on(c, fill, text), fill, l.row_radius, l.focus_width);
        if (page.values[i]) {
            fill_shape(dc, l.boxes[i], c.accent, l.box_radius);
            draw_label(dc, L"\u2713", l.boxes[i], strong_font.get(), c.text_on_accent, Align::Centre);
        } else {
            // An empty box is also two fills. An 18-pixel box gets a 14-pixel square inside it,
            // which leaves a ring two pixels wide.
            fill_shape(dc, l.boxes[i], c.box_outline, l.box_radius);
            fill_shape(dc, inner_box(l.boxes[i]), c.background, l.inner_box_radius);
        }
        draw_label(dc, ROW_LABELS[i], l.labels[i], body_font.get(), text, Align::Left);
    }

    // The primary button looks the same whether hovered or not; only the focus changes it.
    fill_shape(dc, l.primary, c.accent, l.button_radius);
    if (focused(PRIMARY_BUTTON)) {
        outline_shape(dc, l.focus[PRIMARY_BUTTON], focus_on(c, c.accent, c.text_on_accent), c.accent,
                      l.button_radius, l.focus_width);
    }
    draw_label(dc, primary_label(page.repair), l.primary, strong_font.get(), c.text_on_accent,
               Align::Centre);

    const COLORREF cancel_fill = hovered(CANCEL_BUTTON) ? c.hover : c.button_face;
    const COLORREF cancel_text = hovered(CANCEL_BUTTON) ? c.hover_text : c.button_text;
    // The outline colour fills the whole button and the face goes over it one pixel smaller, so
    // the order of these two fills matters.
    fill_shape(dc, l.cancel, c.button_outline, l.button_radius);
    fill_shape(dc, l.cancel_inner, cancel_fill, l.button_radius);
    if (focused(CANCEL_BUTTON)) {
        outline_shape(dc, l.focus[CANCEL_BUTTON], focus_on(c, cancel_fill, cancel_text), cancel_fill,
                      l.button_radius, l.focus_width);
    }
    draw_label(dc, CANCEL_LABEL, l.cancel, body_font.get(), cancel_text, Align::Centre);
}

}  // namespace kestrove
