#include "choices_paint.hpp"

#include "choices_layout.hpp"
#include "drawing.hpp"
#include "setup_palette.hpp"

namespace kestrove {
namespace {

constexpr const wchar_t* ROW_LABELS[4] = {
    L"Add Kestrove to the Start menu",
    L"Put a shortcut on the desktop",
    L"Start Kestrove with Windows",
    L"Open Kestrove when it is installed",
};

}  // namespace

void paint_choices(HDC dc, int width, int height, unsigned dpi, const ChoicesPage& page) {
    using namespace palette;
    const ChoicesLayout l = choices_layout(width, height, dpi);
    const Font title_font = make_font(l.title_font, 600);
    const Font body_font = make_font(l.body_font, 400);
    const Font strong_font = make_font(l.strong_font, 600);
    ::SetBkMode(dc, TRANSPARENT);

    fill_shape(dc, {0, 0, width, height}, BORDER, 0);
    fill_shape(dc, {1, 1, width - 1, height - 1}, BACKGROUND, 0);

    draw_label(dc, page.repair ? L"Repair Kestrove" : L"Install Kestrove", l.title, title_font.get(), MAIN_TEXT,
               Align::Left);
    draw_label(dc,
               page.repair ? L"The current version is put back in place. Your sign-in and settings stay."
                           : L"It goes into your own folder; no administrator rights needed.",
               l.subtitle, body_font.get(), SECONDARY_TEXT, Align::Left, true);

    for (unsigned i = 0; i < 4; ++i) {
        if (page.hover_hit && page.hover_index == i) fill_shape(dc, l.rows[i], HOVER, l.row_radius);
        if (page.values[i]) {
            fill_shape(dc, l.boxes[i], ACCENT, l.box_radius);
            draw_label(dc, L"\u2713", l.boxes[i], strong_font.get(), TEXT_ON_ACCENT, Align::Centre);
        } else {
            fill_shape(dc, l.boxes[i], BOX_OUTLINE, l.box_radius);
            fill_shape(dc, inner_box(l.boxes[i]), BACKGROUND, l.inner_box_radius);
        }
        draw_label(dc, ROW_LABELS[i], l.labels[i], body_font.get(), MAIN_TEXT, Align::Left);
    }

    fill_shape(dc, l.primary, ACCENT, l.button_radius);
    draw_label(dc, page.repair ? L"Repair" : L"Install", l.primary, strong_font.get(), TEXT_ON_ACCENT,
               Align::Centre);

    const bool cancel_hovered = page.hover_hit && page.hover_index == CANCEL_BUTTON;
    fill_shape(dc, l.cancel, BORDER, l.button_radius);
    fill_shape(dc, l.cancel_inner, cancel_hovered ? HOVER : BACKGROUND, l.button_radius);
    draw_label(dc, L"Cancel", l.cancel, body_font.get(), MAIN_TEXT, Align::Centre);
}

}  // namespace kestrove
