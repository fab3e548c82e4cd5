#include <gtest/gtest.h>

#include "choices_layout.hpp"

namespace kestrove {
namespace {

// The page at each DPI, worked out by hand from its 96-DPI sizes.
struct Expected {
    unsigned dpi;
    int width, height;
    int margin;             // s24: the rows' left edge, and the right edge's distance from W
    int row_tops[4];
    int row_bottom;         // of the last row
    Box first_box;          // the check box of row 0
    int label_left;
    Box primary;
    Box cancel;
    int title_font;
};

const Expected PAGES[] = {
    {96, 440, 318, 24, {94, 128, 162, 196}, 230, {30, 102, 48, 120}, 60, {312, 258, 416, 294}, {196, 258, 300, 294}, 18},
    {120, 550, 398, 30, {118, 161, 204, 247}, 290, {38, 128, 61, 151}, 76, {390, 323, 520, 368}, {245, 323, 375, 368}, 23},
    {144, 660, 477, 36, {141, 192, 243, 294}, 345, {45, 153, 72, 180}, 90, {468, 387, 624, 441}, {294, 387, 450, 441}, 27},
    {192, 880, 636, 48, {188, 256, 324, 392}, 460, {60, 204, 96, 240}, 120, {624, 516, 832, 588}, {392, 516, 600, 588}, 36},
};

TEST(ChoicesLayout, PlacesEveryElementAtEachDpi) {
    for (const Expected& e : PAGES) {
        SCOPED_TRACE(e.dpi);
        const ChoicesLayout l = choices_layout(e.width, e.height, e.dpi);
        for (int i = 0; i < 4; ++i) {
            const int bottom = i < 3 ? e.row_tops[i + 1] : e.row_bottom;
            EXPECT_EQ(l.rows[i], (Box{e.margin, e.row_tops[i], e.width - e.margin, bottom}));
            EXPECT_EQ(l.labels[i].left, e.label_left);
            EXPECT_EQ(l.labels[i].right, e.width - e.margin);
        }
        EXPECT_EQ(l.boxes[0], e.first_box);
        EXPECT_EQ(l.primary, e.primary);
        EXPECT_EQ(l.cancel, e.cancel);
        EXPECT_EQ(l.title_font, e.title_font);
    }
}

TEST(ChoicesLayout, TheDocumentedPageAt96Dpi) {
    const ChoicesLayout l = choices_layout(440, 318, 96);
    EXPECT_EQ(l.title, (Box{24, 24, 416, 50}));
    EXPECT_EQ(l.subtitle, (Box{24, 56, 416, 76}));
    EXPECT_EQ(l.boxes[3], (Box{30, 204, 48, 222}));
    EXPECT_EQ(inner_box(l.boxes[3]), (Box{32, 206, 46, 220}));
    EXPECT_EQ(l.cancel_inner, (Box{197, 259, 299, 293}));
    EXPECT_EQ(l.body_font, 14);
    EXPECT_EQ(l.strong_font, 14);
    // The two-pixel outline of an unticked box does not grow with the DPI.
    const ChoicesLayout big = choices_layout(880, 636, 192);
    EXPECT_EQ(inner_box(big.boxes[0]), (Box{62, 206, 94, 238}));
}

TEST(ChoicesHit, EdgesOfRowsAndButtonsAtEachDpi) {
    using Hit = std::optional<unsigned>;
    for (const Expected& e : PAGES) {
        SCOPED_TRACE(e.dpi);
        const ChoicesLayout l = choices_layout(e.width, e.height, e.dpi);
        const int right = e.width - e.margin;
        const int y0 = e.row_tops[0];
        struct Case {
            int x, y;
            Hit expected;
        };
        const Case cases[] = {
            {e.margin, y0, 0u},
            {right - 1, y0, 0u},
            {e.margin - 1, y0, std::nullopt},           // left margin
            {right, y0, std::nullopt},                  // right margin
            {e.margin, y0 - 1, std::nullopt},           // above the rows
            {e.first_box.left + 1, e.first_box.top + 1, 0u},  // the box itself
            {right - 2, e.row_tops[1] - 1, 0u},         // empty space at the right of row 0
            {e.margin, e.row_tops[1], 1u},
            {e.label_left, e.row_tops[2], 2u},
            {right - 1, e.row_bottom - 1, 3u},
            {e.margin, e.row_bottom, std::nullopt},     // below the rows
            {e.primary.left, e.primary.top, PRIMARY_BUTTON},
            {e.primary.right - 1, e.primary.bottom - 1, PRIMARY_BUTTON},
            {e.primary.right, e.primary.top, std::nullopt},
            {e.primary.left, e.primary.bottom, std::nullopt},
            {e.cancel.left, e.cancel.top, CANCEL_BUTTON},
            {e.cancel.right - 1, e.cancel.bottom - 1, CANCEL_BUTTON},
            {e.cancel.right, e.cancel.top, std::nullopt},  // the gap between the buttons
            {e.cancel.left - 1, e.cancel.top, std::nullopt},
            {e.margin + 1, e.margin + 1, std::nullopt},    // the title
        };
        for (const Case& c : cases) EXPECT_EQ(choices_hit(l, c.x, c.y), c.expected) << c.x << "," << c.y;
    }
}

TEST(ChoicesHit, EveryPointOfTheRowsBelongsToTheRowItLiesIn) {
    for (const Expected& e : PAGES) {
        const ChoicesLayout l = choices_layout(e.width, e.height, e.dpi);
        for (int y = e.row_tops[0]; y < e.row_bottom; ++y) {
            unsigned row = 0;
            while (row < 3 && y >= e.row_tops[row + 1]) ++row;
            for (int x : {e.margin, e.width / 2, e.width - e.margin - 1}) {
                ASSERT_EQ(choices_hit(l, x, y), row) << e.dpi << " dpi at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace kestrove
