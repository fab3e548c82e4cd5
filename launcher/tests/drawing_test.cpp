#include <gtest/gtest.h>

#include "offscreen_bitmap.hpp"
#include "ui/drawing.hpp"
#include "ui/popup_window.hpp"

namespace kestrove {
namespace {

TEST(Scaled, RoundsHalvesAwayFromZeroAndKeepsValuesAtDpiZero) {
    struct Case {
        int v;
        unsigned dpi;
        int expected;
    };
    const Case cases[] = {
        {24, 96, 24},  {24, 0, 24},   {7, 0, 7},      {24, 120, 30}, {26, 120, 33},  // 32.5
        {18, 120, 23},  // 22.5
        {318, 120, 398},  // 397.5
        {5, 120, 6},    // 6.25
        {5, 144, 8},    // 7.5
        {18, 144, 27},  {440, 144, 660}, {318, 144, 477}, {34, 192, 68}, {1, 72, 1},  // 0.75
        {-3, 144, -5},  // -4.5, away from zero
    };
    for (const Case& c : cases) EXPECT_EQ(scaled(c.v, c.dpi), c.expected) << c.v << " at " << c.dpi;
}

TEST(Box, ContainsItsLeftAndTopEdgesButNotItsRightAndBottom) {
    const Box b{10, 20, 30, 40};
    EXPECT_TRUE(contains(b, 10, 20));
    EXPECT_TRUE(contains(b, 29, 39));
    EXPECT_FALSE(contains(b, 30, 20));
    EXPECT_FALSE(contains(b, 10, 40));
    EXPECT_FALSE(contains(b, 9, 25));
    EXPECT_FALSE(contains(b, 15, 19));
}

TEST(PopupWindow, SizeFollowsTheDpiAndSitsCentredInTheWorkArea) {
    const PopupDesign choices{L"x", 440, 318, nullptr};
    const PopupDesign progress{L"x", 440, 184, nullptr};
    EXPECT_EQ(popup_size(choices, 96), (Size{440, 318}));
    EXPECT_EQ(popup_size(choices, 120), (Size{550, 398}));
    EXPECT_EQ(popup_size(choices, 144), (Size{660, 477}));
    EXPECT_EQ(popup_size(choices, 192), (Size{880, 636}));
    EXPECT_EQ(popup_size(progress, 144), (Size{660, 276}));
    EXPECT_EQ(popup_size(progress, 0), (Size{440, 184}));

    struct Case {
        RECT work;
        Size size;
        Box expected;
    };
    const Case cases[] = {
        {{0, 0, 1280, 1024}, {440, 318}, {420, 353, 860, 671}},
        {{0, 0, 1920, 1040}, {441, 185}, {739, 427, 1180, 612}},           // odd leftovers round down
        {{-1920, 40, 0, 1080}, {440, 184}, {-1180, 468, -740, 652}},       // a monitor left of the primary
        {{100, 0, 1100, 500}, {1101, 600}, {50, -50, 1151, 550}},          // larger than the area: toward zero
    };
    for (const Case& c : cases) EXPECT_EQ(centred_in(c.work, c.size), c.expected);
}

TEST(FillShape, CoversLeftAndTopEdgesAndRoundsCorners) {
    test::OffscreenBitmap bitmap(40, 40);
    ASSERT_TRUE(bitmap.valid());
    const COLORREF paper = RGB(1, 2, 3);
    const COLORREF ink = RGB(200, 100, 50);
    fill_shape(bitmap.dc(), {0, 0, 40, 40}, paper, 0);
    fill_shape(bitmap.dc(), {4, 6, 14, 16}, ink, 0);
    EXPECT_EQ(bitmap.pixel(4, 6), ink);
    EXPECT_EQ(bitmap.pixel(12, 14), ink);
    EXPECT_EQ(bitmap.pixel(3, 10), paper);
    EXPECT_EQ(bitmap.pixel(8, 5), paper);

    fill_shape(bitmap.dc(), {20, 20, 36, 36}, ink, 10);
    EXPECT_EQ(bitmap.pixel(20, 20), paper);  // the rounded corner
    EXPECT_EQ(bitmap.pixel(20, 28), ink);    // the middle of the left edge
    EXPECT_EQ(bitmap.pixel(28, 20), ink);    // the middle of the top edge
}

}  // namespace
}  // namespace kestrove
