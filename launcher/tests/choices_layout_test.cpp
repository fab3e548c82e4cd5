#include <gtest/gtest.h>

#include "choices/choices_layout.hpp"

namespace kestrove {
namespace {

// The page's client size at each DPI.
struct Page {
    unsigned dpi;
    int width, height;
};

const Page PAGES[] = {{96, 440, 318}, {120, 550, 398}, {144, 660, 477}, {192, 880, 636}};

TEST(ChoicesHit, EdgesOfRowsAndButtonsAtEachDpi) {
    using Hit = std::optional<unsigned>;
    for (const Page& p : PAGES) {
        SCOPED_TRACE(p.dpi);
        const ChoicesLayout l = choices_layout(p.width, p.height, p.dpi);
        const Box& row0 = l.rows[0];
        struct Case {
            int x, y;
            Hit expected;
        };
        const Case cases[] = {
            {row0.left, row0.top, 0u},
            {row0.right - 1, row0.top, 0u},
            {row0.left - 1, row0.top, std::nullopt},    // left margin
            {row0.right, row0.top, std::nullopt},       // right margin
            {row0.left, row0.top - 1, std::nullopt},    // above the rows
            {l.boxes[0].left + 1, l.boxes[0].top + 1, 0u},  // the box itself
            {row0.right - 2, row0.bottom - 1, 0u},      // empty space at the right of row 0
            {l.rows[1].left, l.rows[1].top, 1u},
            {l.labels[2].left, l.rows[2].top, 2u},
            {l.rows[3].right - 1, l.rows[3].bottom - 1, 3u},
            {l.rows[3].left, l.rows[3].bottom, std::nullopt},  // below the rows
            {l.primary.left, l.primary.top, PRIMARY_BUTTON},
            {l.primary.right - 1, l.primary.bottom - 1, PRIMARY_BUTTON},
            {l.primary.right, l.primary.top, std::nullopt},
            {l.primary.left, l.primary.bottom, std::nullopt},
            {l.cancel.left, l.cancel.top, CANCEL_BUTTON},
            {l.cancel.right - 1, l.cancel.bottom - 1, CANCEL_BUTTON},
            {l.cancel.right, l.cancel.top, std::nullopt},  // the gap between the buttons
            {l.cancel.left - 1, l.cancel.top, std::nullopt},
            {l.title.left + 1, l.title.top + 1, std::nullopt},
        };
        for (const Case& c : cases) EXPECT_EQ(choices_hit(l, c.x, c.y), c.expected) << c.x << "," << c.y;
    }
}

// The rows follow each other without a gap: every point from the first row's top to
// the last row's bottom belongs to the row it lies in.
TEST(ChoicesHit, EveryPointOfTheRowsBelongsToTheRowItLiesIn) {
    for (const Page& p : PAGES) {
        const ChoicesLayout l = choices_layout(p.width, p.height, p.dpi);
        for (int y = l.rows[0].top; y < l.rows[3].bottom; ++y) {
            unsigned row = 0;
            while (row < 3 && y >= l.rows[row + 1].top) ++row;
            for (int x : {l.rows[0].left, p.width / 2, l.rows[0].right - 1}) {
                ASSERT_EQ(choices_hit(l, x, y), row) << p.dpi << " dpi at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace kestrove
