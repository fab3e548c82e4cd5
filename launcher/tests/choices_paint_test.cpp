// The choices page drawn off screen. Shapes are sampled away from their right and
// bottom edges (Wine's RoundRect may fill one pixel further there) and text is
// checked by colour only (the page's font may be missing).
#include <gtest/gtest.h>

#include "choices/choices_layout.hpp"
#include "choices/choices_paint.hpp"
#include "offscreen_bitmap.hpp"
#include "ui/setup_palette.hpp"

namespace kestrove {
namespace {

using namespace palette;

struct Painted {
    test::OffscreenBitmap bitmap;
    ChoicesLayout layout;
};

Painted paint(const ChoicesPage& page, int width = 440, int height = 318, unsigned dpi = 96,
              const SetupColours& colours = PALETTE_COLOURS) {
    Painted p{test::OffscreenBitmap(width, height), choices_layout(width, height, dpi)};
    EXPECT_TRUE(p.bitmap.valid());
    paint_choices(p.bitmap.dc(), width, height, dpi, page, colours);
    return p;
}

// System colours as a high-contrast theme gives them, each one distinct so that a
// part painted in the wrong one shows.
constexpr SystemColours SYSTEM{RGB(0, 0, 0),     RGB(255, 255, 255), RGB(26, 235, 255), RGB(10, 10, 10),
                               RGB(20, 20, 20),  RGB(250, 250, 0),   RGB(63, 242, 63)};
constexpr SetupColours HIGH_CONTRAST = high_contrast_colours(SYSTEM);

constexpr unsigned DPIS[] = {96, 120, 144, 192};

TEST(ChoicesPaint, FrameIsOnePixelOfBorderAroundTheBackground) {
    const Painted p = paint(ChoicesPage{});
    const auto& b = p.bitmap;
    for (auto [x, y] : {std::pair{0, 0}, {220, 0}, {0, 159}, {439, 0}, {0, 317}, {220, 317}, {439, 159}}) {
        EXPECT_EQ(b.pixel(x, y), BORDER) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{1, 1}, {220, 1}, {1, 159}, {10, 300}, {430, 10}}) {
        EXPECT_EQ(b.pixel(x, y), BACKGROUND) << x << "," << y;
    }
}

TEST(ChoicesPaint, HoveredRowIsHighlightedWithRoundedCorners) {
    ChoicesPage page;
    page.hover_hit = true;
    page.hover_index = 1;
    const Painted p = paint(page);
    const Box row = p.layout.rows[1];
    const int far_right = row.right - 10;  // right of the label, left of the row's edge
    EXPECT_EQ(p.bitmap.pixel(far_right, row.top + 17), HOVER);
    EXPECT_EQ(p.bitmap.pixel(row.left + 2, row.top + 17), HOVER);
    EXPECT_EQ(p.bitmap.pixel(row.left, row.top), BACKGROUND);  // rounded off
    EXPECT_EQ(p.bitmap.pixel(far_right, p.layout.rows[0].top + 17), BACKGROUND);
    EXPECT_EQ(p.bitmap.pixel(far_right, p.layout.rows[2].top + 17), BACKGROUND);

    // Not hovered (no hit, even with index 1) or hovered elsewhere: no row is lit.
    page.hover_hit = false;
    const Painted none = paint(page);
    EXPECT_EQ(none.bitmap.pixel(far_right, row.top + 17), BACKGROUND);
}

TEST(ChoicesPaint, TickedAndUntickedBoxes) {
    ChoicesPage page;
    page.hover_hit = true;
    page.hover_index = 2;  // the unticked row's inside stays background even when hovered
    const Painted p = paint(page);
    const auto& b = p.bitmap;

    const Box ticked = p.layout.boxes[0];
    for (auto [dx, dy] : {std::pair{1, 9}, {2, 2}, {9, 1}, {15, 2}, {2, 15}}) {
        EXPECT_EQ(b.pixel(ticked.left + dx, ticked.top + dy), ACCENT) << dx << "," << dy;
    }
    EXPECT_EQ(b.pixel(ticked.left, ticked.top), BACKGROUND);  // rounded corner
    // The check mark: drawn inside the box in the text-on-accent colour.
    EXPECT_GT(b.count({ticked.left + 3, ticked.top + 3, ticked.right - 3, ticked.bottom - 3}, TEXT_ON_ACCENT), 0);

    const Box unticked = p.layout.boxes[2];
    for (auto [dx, dy] : {std::pair{0, 9}, {1, 9}, {9, 0}, {9, 1}}) {
        EXPECT_EQ(b.pixel(unticked.left + dx, unticked.top + dy), BOX_OUTLINE) << dx << "," << dy;
    }
    for (auto [dx, dy] : {std::pair{2, 9}, {9, 2}, {9, 9}, {4, 4}}) {
        EXPECT_EQ(b.pixel(unticked.left + dx, unticked.top + dy), BACKGROUND) << dx << "," << dy;
    }
    // The hovered row shows around the unticked box.
    EXPECT_EQ(b.pixel(unticked.left - 2, unticked.top + 9), HOVER);
}

TEST(ChoicesPaint, Buttons) {
    ChoicesPage page;
    const Painted plain = paint(page);
    page.hover_hit = true;
    page.hover_index = CANCEL_BUTTON;
    const Painted hovered = paint(page);

    const Box primary = plain.layout.primary;
    const int mid = primary.top + 18;
    EXPECT_EQ(plain.bitmap.pixel(primary.left, primary.top), BACKGROUND);  // rounded corner
    EXPECT_EQ(plain.bitmap.pixel(primary.left, mid), ACCENT);
    EXPECT_EQ(plain.bitmap.pixel(primary.left + 8, primary.top + 2), ACCENT);
    // Its label in the text-on-accent colour, somewhere in the middle.
    EXPECT_GT(plain.bitmap.count({primary.left + 10, primary.top + 4, primary.right - 10, primary.bottom - 4},
                           TEXT_ON_ACCENT),
              0);

    const Box cancel = plain.layout.cancel;
    EXPECT_EQ(plain.bitmap.pixel(cancel.left, mid), BORDER);
    EXPECT_EQ(plain.bitmap.pixel(cancel.left + 8, cancel.top), BORDER);
    EXPECT_EQ(plain.bitmap.pixel(cancel.left + 1, mid), BACKGROUND);
    EXPECT_EQ(plain.bitmap.pixel(cancel.left + 8, cancel.top + 2), BACKGROUND);
    EXPECT_EQ(hovered.bitmap.pixel(cancel.left, mid), BORDER);
    EXPECT_EQ(hovered.bitmap.pixel(cancel.left + 1, mid), HOVER);
    EXPECT_EQ(hovered.bitmap.pixel(cancel.left + 8, cancel.top + 2), HOVER);
    EXPECT_GT(plain.bitmap.count(cancel, MAIN_TEXT), 0);
    // The gap between the two buttons.
    EXPECT_EQ(plain.bitmap.pixel(cancel.right + 5, mid), BACKGROUND);
}

TEST(ChoicesPaint, ScalesWithTheDpi) {
    ChoicesPage page;
    page.hover_hit = true;
    page.hover_index = 3;
    const Painted p = paint(page, 660, 477, 144);
    const Box row = p.layout.rows[3];
    EXPECT_EQ(row, (Box{36, 294, 624, 345}));
    EXPECT_EQ(p.bitmap.pixel(row.right - 15, row.top + 25), HOVER);
    EXPECT_EQ(p.bitmap.pixel(row.right - 15, row.top - 3), BACKGROUND);
    const Box box = p.layout.boxes[0];
    EXPECT_EQ(p.bitmap.pixel(box.left + 1, box.top + 13), ACCENT);
    EXPECT_EQ(p.bitmap.pixel(p.layout.primary.left + 2, p.layout.primary.top + 27), ACCENT);
    EXPECT_EQ(p.bitmap.pixel(659, 300), BORDER);
}

TEST(ChoicesPaint, FocusOutlineInsideTheFocusedElementOnceShown) {
    // element, hovered, then the fill under the outline and the outline's colour in
    // each colour set: the focus colour, or the fill's text colour where the fill is
    // the focus colour itself (the primary button, a hovered row in high contrast).
    struct Case {
        unsigned element;
        bool hovered;
        COLORREF fill, outline, hc_fill, hc_outline;
    };
    const Case cases[] = {
        {1, false, BACKGROUND, ACCENT, SYSTEM.window, SYSTEM.highlight},
        {2, true, HOVER, ACCENT, SYSTEM.highlight, SYSTEM.highlight_text},
        {PRIMARY_BUTTON, false, ACCENT, TEXT_ON_ACCENT, SYSTEM.highlight, SYSTEM.highlight_text},
        {CANCEL_BUTTON, false, BACKGROUND, ACCENT, SYSTEM.button_face, SYSTEM.highlight},
        {CANCEL_BUTTON, true, HOVER, ACCENT, SYSTEM.highlight, SYSTEM.highlight_text},
    };
    for (const unsigned dpi : DPIS) {
        for (const bool high_contrast : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << dpi << " dpi, high contrast " << high_contrast << ", element "
                                                << c.element << (c.hovered ? " hovered" : ""));
                ChoicesPage page;
                page.hover_hit = c.hovered;
                page.hover_index = c.element;
                page.focus_index = c.element;
                const int w = scaled(440, dpi), h = scaled(318, dpi);
                const SetupColours& colours = high_contrast ? HIGH_CONTRAST : PALETTE_COLOURS;
                const COLORREF fill = high_contrast ? c.hc_fill : c.fill;
                const COLORREF outline = high_contrast ? c.hc_outline : c.outline;

                const Painted hidden = paint(page, w, h, dpi, colours);
                page.focus_shown = true;
                const Painted shown = paint(page, w, h, dpi, colours);
                const Box f = shown.layout.focus[c.element];
                const int width = scaled(2, dpi);
                const int mid_y = (f.top + f.bottom) / 2;
                const int mid_x = f.left + scaled(20, dpi);  // left of any label
                // The outline: its left side and its top, width pixels wide.
                for (int d = 0; d < width; ++d) {
                    EXPECT_EQ(shown.bitmap.pixel(f.left + d, mid_y), outline) << d;
                    EXPECT_EQ(shown.bitmap.pixel(mid_x, f.top + d), outline) << d;
                }
                // Around it, and before a key was used, the element's own fill.
                EXPECT_EQ(shown.bitmap.pixel(f.left + width, mid_y), fill);
                EXPECT_EQ(shown.bitmap.pixel(f.left - 1, mid_y), fill);
                EXPECT_EQ(shown.bitmap.pixel(mid_x, f.top + width), fill);
                EXPECT_EQ(hidden.bitmap.pixel(f.left, mid_y), fill);
                EXPECT_EQ(hidden.bitmap.pixel(mid_x, f.top), fill);
                // Only the focused element has it.
                const unsigned other = c.element == 0 ? 3 : 0;
                EXPECT_EQ(shown.bitmap.count(shown.layout.focus[other], outline),
                          hidden.bitmap.count(hidden.layout.focus[other], outline));
            }
        }
    }
}

TEST(ChoicesPaint, HighContrastPaintsWithTheSystemColoursAtEachDpi) {
    const SystemColours& s = SYSTEM;
    for (const unsigned dpi : DPIS) {
        SCOPED_TRACE(dpi);
        ChoicesPage page;
        page.hover_hit = true;
        page.hover_index = 1;
        const int w = scaled(440, dpi), h = scaled(318, dpi);
        const Painted p = paint(page, w, h, dpi, HIGH_CONTRAST);
        const auto& b = p.bitmap;
        const ChoicesLayout& l = p.layout;
        const int mid = scaled(17, dpi);
        EXPECT_EQ(b.pixel(0, 0), s.window_text);  // frame
        EXPECT_EQ(b.pixel(w / 2, h - 1), s.window_text);
        EXPECT_EQ(b.pixel(1, 1), s.window);
        EXPECT_EQ(b.pixel(l.rows[1].right - scaled(10, dpi), l.rows[1].top + mid), s.highlight);  // hovered row
        EXPECT_EQ(b.pixel(l.rows[0].right - scaled(10, dpi), l.rows[0].top + mid), s.window);
        EXPECT_EQ(b.pixel(l.boxes[0].left + 1, (l.boxes[0].top + l.boxes[0].bottom) / 2), s.highlight);  // ticked
        EXPECT_GT(b.count(inset(l.boxes[0], 3), s.highlight_text), 0);  // its check mark
        EXPECT_EQ(b.pixel(l.boxes[2].left, (l.boxes[2].top + l.boxes[2].bottom) / 2), s.window_text);  // unticked
        EXPECT_EQ(b.pixel(l.boxes[2].left + 2, (l.boxes[2].top + l.boxes[2].bottom) / 2), s.window);
        EXPECT_GT(b.count(l.labels[0], s.window_text), 0);        // a label
        EXPECT_GT(b.count(l.labels[1], s.highlight_text), 0);     // the hovered row's label
        EXPECT_EQ(b.count(l.labels[1], s.window_text), 0);
        EXPECT_GT(b.count(l.title, s.window_text), 0);
        EXPECT_GT(b.count(l.subtitle, s.window_text), 0);
        const int button_mid = (l.primary.top + l.primary.bottom) / 2;
        EXPECT_EQ(b.pixel(l.primary.left + 1, button_mid), s.highlight);
        EXPECT_GT(b.count(l.primary, s.highlight_text), 0);
        EXPECT_EQ(b.pixel(l.cancel.left, button_mid), s.button_text);  // Cancel's outline
        EXPECT_EQ(b.pixel(l.cancel.left + 1, button_mid), s.button_face);
        EXPECT_GT(b.count(inset(l.cancel_inner, scaled(6, dpi)), s.button_text), 0);  // its label
        // Nothing of the palette is left.
        for (const COLORREF own : {BORDER, BACKGROUND, HOVER, ACCENT, MAIN_TEXT, SECONDARY_TEXT}) {
            EXPECT_EQ(b.count({0, 0, w, h}, own), 0) << std::hex << own;
        }
    }
}

}  // namespace
}  // namespace kestrove
