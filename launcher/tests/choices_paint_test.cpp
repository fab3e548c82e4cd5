// The choices page drawn off screen. Shapes are sampled away from their right and
// bottom edges (Wine's RoundRect may fill one pixel further there) and text is
// checked by colour only (the page's font may be missing).
#include <gtest/gtest.h>

#include "choices_layout.hpp"
#include "choices_paint.hpp"
#include "offscreen_bitmap.hpp"
#include "setup_palette.hpp"

namespace kestrove {
namespace {

using namespace palette;

struct Painted {
    test::OffscreenBitmap bitmap;
    ChoicesLayout layout;
};

Painted paint(const ChoicesPage& page, int width = 440, int height = 318, unsigned dpi = 96) {
    Painted p{test::OffscreenBitmap(width, height), choices_layout(width, height, dpi)};
    EXPECT_TRUE(p.bitmap.valid());
    paint_choices(p.bitmap.dc(), width, height, dpi, page);
    return p;
}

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

}  // namespace
}  // namespace kestrove
