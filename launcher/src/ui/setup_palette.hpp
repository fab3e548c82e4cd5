#pragma once
// The colours of the two setup windows: their own palette, and the system's colours
// when high contrast is on.

#include <windows.h>

namespace kestrove {

namespace palette {

inline constexpr COLORREF BORDER = RGB(58, 48, 42);           // window frame, Cancel outline
inline constexpr COLORREF BACKGROUND = RGB(31, 26, 23);       // window and Cancel fill
inline constexpr COLORREF HOVER = RGB(43, 36, 32);            // hovered row or Cancel button
inline constexpr COLORREF TRACK = RGB(47, 39, 35);            // empty progress bar
inline constexpr COLORREF ACCENT = RGB(255, 122, 89);         // ticked box, primary button, bar fill, focus
inline constexpr COLORREF BOX_OUTLINE = RGB(180, 168, 159);   // unticked box
inline constexpr COLORREF MAIN_TEXT = RGB(245, 238, 233);     // titles, labels
inline constexpr COLORREF SECONDARY_TEXT = RGB(180, 168, 159);  // subtitle, status line, disabled Cancel
inline constexpr COLORREF TEXT_ON_ACCENT = RGB(31, 26, 23);   // check mark, primary button label

}  // namespace palette

// What each part of the two windows is painted in. The paint functions take one of
// these, so both sets can be drawn off screen.
struct SetupColours {
    COLORREF border;          // window frame
    COLORREF background;      // window fill, inside of an unticked box
    COLORREF hover;           // hovered row or Cancel button
    COLORREF hover_text;      // text on the hover colour
    COLORREF track;           // empty progress bar
    COLORREF accent;          // ticked box, primary button, bar fill
    COLORREF text_on_accent;  // check mark, primary button label
    COLORREF focus;           // the keyboard focus outline
    COLORREF box_outline;     // unticked box
    COLORREF main_text;       // title, heading, row labels
    COLORREF secondary_text;  // subtitle, status line
    COLORREF disabled_text;   // a Cancel that can do nothing
    COLORREF button_outline;  // Cancel button's outline
    COLORREF button_face;     // Cancel button's fill
    COLORREF button_text;     // Cancel button's label
    bool operator==(const SetupColours&) const = default;
};

// The windows' own look.
inline constexpr SetupColours PALETTE_COLOURS{
    palette::BORDER,      palette::BACKGROUND,     palette::HOVER,          palette::MAIN_TEXT,
    palette::TRACK,       palette::ACCENT,         palette::TEXT_ON_ACCENT, palette::ACCENT,
    palette::BOX_OUTLINE, palette::MAIN_TEXT,      palette::SECONDARY_TEXT, palette::SECONDARY_TEXT,
    palette::BORDER,      palette::BACKGROUND,     palette::MAIN_TEXT,
};

// The system colours that high contrast asks every program to paint with.
struct SystemColours {
    COLORREF window;          // COLOR_WINDOW
    COLORREF window_text;     // COLOR_WINDOWTEXT
    COLORREF highlight;       // COLOR_HIGHLIGHT
    COLORREF highlight_text;  // COLOR_HIGHLIGHTTEXT
    COLORREF button_face;     // COLOR_BTNFACE
    COLORREF button_text;     // COLOR_BTNTEXT
    COLORREF gray_text;       // COLOR_GRAYTEXT
};

// The windows painted in the system's colours: window and window text for the page,
// highlight and highlight text for what is chosen, hovered or focused (ticked boxes,
// the primary button, the bar), button face and text for Cancel, gray text for the
// empty bar and a Cancel that can do nothing.
constexpr SetupColours high_contrast_colours(const SystemColours& s) {
    return SetupColours{
        s.window_text, s.window,      s.highlight,   s.highlight_text, s.gray_text,
        s.highlight,   s.highlight_text, s.highlight, s.window_text,   s.window_text,
        s.window_text, s.gray_text,   s.button_text, s.button_face,    s.button_text,
    };
}

// The outline colour that shows the focus on a fill: the focus colour, or the text
// colour of that fill where the fill is the focus colour itself.
constexpr COLORREF focus_on(const SetupColours& c, COLORREF fill, COLORREF text_on_fill) {
    return fill == c.focus ? text_on_fill : c.focus;
}

// Whether high contrast is on now (SPI_GETHIGHCONTRAST); false when it cannot be read.
bool high_contrast_on();

// The colours to paint with now: the system's while high contrast is on, else the
// windows' own palette.
SetupColours current_colours();

}  // namespace kestrove
