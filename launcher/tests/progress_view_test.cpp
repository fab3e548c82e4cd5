/*
 * Checks the progress display of setup in two stages. First come the functions that turn a
 * ProgressView into a status line, a bar fraction, a fill width and the state of Cancel; then
 * paint_progress draws views into an offscreen bitmap and single pixels are read back. view_of
 * builds the view, and paint returns the bitmap together with the layout for the same size and
 * DPI, so checks can take their positions from the layout. Samples with fixed coordinates hold
 * only at 96 DPI, where the window is 440 by 184 pixels.
 */
#include <gtest/gtest.h>

#include "offscreen_bitmap.hpp"
#include "setup/progress_view.hpp"
#include "ui/setup_palette.hpp"

namespace kestrove {
namespace {

using namespace palette;

// Hover and focus are not parameters; tests that need them set the fields on the result.
ProgressView view_of(SetupPhase phase, std::uint64_t received = 0, std::uint64_t total = 0, bool cancelled = false) {
    ProgressView v;
    v.phase = phase;
    v.bytes_received = received;
    v.total_bytes = total;
    v.cancel_requested = cancelled;
    return v;
}

// The status line counts in this unit: 12582912 bytes are exactly 12 of them and 88080384 are 84.
constexpr std::uint64_t MB = 1048576;

TEST(ProgressStatus, LineForEachState) {
    struct Case {
        ProgressView view;
        const char* text;
    };
    // A requested cancel overrides the phase. A total of 0 means the size is not known, so the
    // numbers are left out, and a received count above the total is shown as the total. The ties
    // are 0.25 and 0.75, which binary floating point holds exactly, so they go to the even digit:
    // 0.2 and 0.8.
    const Case cases[] = {
        {view_of(SetupPhase::Connecting), "Connecting to the Kestrove server\u2026"},
        {view_of(SetupPhase::Downloading, 12582912, 88080384), "Downloading\u2026 12.0 of 84.0 MB"},
        {view_of(SetupPhase::Downloading, 0, 0), "Downloading\u2026"},
        {view_of(SetupPhase::Downloading, 5, 0), "Downloading\u2026"},
        {view_of(SetupPhase::Downloading, 0, 1), "Downloading\u2026 0.0 of 0.0 MB"},
        {view_of(SetupPhase::Downloading, MB + 62915, 10 * MB), "Downloading\u2026 1.1 of 10.0 MB"},  // 1.06
        {view_of(SetupPhase::Downloading, 734003, 1536 * MB), "Downloading\u2026 0.7 of 1536.0 MB"},  // 0.69999
        {view_of(SetupPhase::Downloading, MB / 4, MB * 3 / 4), "Downloading\u2026 0.2 of 0.8 MB"},  // ties: even
        {view_of(SetupPhase::Downloading, 99 * MB, 10 * MB), "Downloading\u2026 10.0 of 10.0 MB"},  // capped
        {view_of(SetupPhase::Installing, 10, 10), "Installing\u2026"},
        {view_of(SetupPhase::Starting), "Starting Kestrove\u2026"},
        {view_of(SetupPhase::Downloading, 1, 2, true), "Cancelling\u2026"},
        {view_of(SetupPhase::Installing, 0, 0, true), "Cancelling\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(status_line(c.view), c.text);
}

TEST(ProgressStatus, ReadsAStoredPhaseOutOfRangeAsConnecting) {
    ProgressState progress;
    // The phase is stored as a plain number, so it can hold a value that is no SetupPhase. Only
    // the phase falls back; the byte counts are still taken over as stored.
    progress.phase.store(7);
    progress.bytes_received.store(3);
    progress.total_bytes.store(4);
    const ProgressView v = read_view(progress, true);
    EXPECT_EQ(v.phase, SetupPhase::Connecting);
    EXPECT_EQ(status_line(v), "Connecting to the Kestrove server\u2026");
    EXPECT_EQ(v.bytes_received, 3u);
    EXPECT_TRUE(v.cancel_hovered);
}

TEST(ProgressBar, FractionAndFillWidth) {
    const ProgressLayout at96 = progress_layout(440, 184, 96);
    const ProgressLayout at144 = progress_layout(660, 276, 144);
    struct Case {
        ProgressView view;
        float fraction;
        int fill96;
        int fill144;
    };
    // Downloading fills the first 0.9 of the bar, Installing stands at 0.95 and Starting at 1. The
    // track is 392 pixels wide at 96 DPI and 588 at 144, and the product is rounded: 0.9 * 12 / 84
    // is about 0.1286, which gives 50.4 and 75.6, so 50 and 76. A width that rounds to 0 stays 0;
    // one from 1 up to the bar's height is raised to that height, 8 or 12 pixels.
    const Case cases[] = {
        {view_of(SetupPhase::Connecting, 5, 10), 0.0f, 0, 0},
        {view_of(SetupPhase::Downloading, 12582912, 88080384), 0.9f * 12582912.0f / 88080384.0f, 50, 76},
        {view_of(SetupPhase::Downloading, 7, 0), 0.0f, 0, 0},
        {view_of(SetupPhase::Downloading, 10, 10), 0.9f, 353, 529},
        {view_of(SetupPhase::Downloading, 20, 10), 0.9f, 353, 529},          // more than the total
        {view_of(SetupPhase::Downloading, 2, 1000), 0.0018f, 8, 12},         // 0.7 px: raised to a dot
        {view_of(SetupPhase::Downloading, 1, 1000), 0.0009f, 0, 12},  // 0.35 px at 96: nothing; 0.53 at 144: a dot
        {view_of(SetupPhase::Downloading, 20, 1000), 0.018f, 8, 12},         // 7.1 px
        {view_of(SetupPhase::Downloading, 30, 1000), 0.027f, 11, 16},
        {view_of(SetupPhase::Installing), 0.95f, 372, 559},
        {view_of(SetupPhase::Starting), 1.0f, 392, 588},
    };
    for (const Case& c : cases) {
        const float f = bar_fraction(c.view);
        EXPECT_FLOAT_EQ(f, c.fraction) << status_line(c.view);
        EXPECT_EQ(fill_width(at96, f), c.fill96) << status_line(c.view);
        EXPECT_EQ(fill_width(at144, f), c.fill144) << status_line(c.view);
    }
}

TEST(ProgressCancel, EnabledOnlyBeforeInstallingAndBeforeACancel) {
    EXPECT_TRUE(cancel_enabled(view_of(SetupPhase::Connecting)));
    EXPECT_TRUE(cancel_enabled(view_of(SetupPhase::Downloading)));
    EXPECT_FALSE(cancel_enabled(view_of(SetupPhase::Installing)));
    EXPECT_FALSE(cancel_enabled(view_of(SetupPhase::Starting)));
    EXPECT_FALSE(cancel_enabled(view_of(SetupPhase::Downloading, 0, 0, true)));
}

// The layout is kept beside the pixels so that a test can find the boxes that were painted.
struct Painted {
    test::OffscreenBitmap bitmap;
    ProgressLayout layout;
};

// The layout is computed here from the same width, height and DPI that paint_progress gets; if
// they differed, samples would be taken beside the parts they are meant for.
Painted paint(const ProgressView& view, unsigned dpi = 96, const SetupColours& colours = PALETTE_COLOURS) {
    const int w = scaled(440, dpi), h = scaled(184, dpi);
    Painted p{test::OffscreenBitmap(w, h), progress_layout(w, h, dpi)};
    EXPECT_TRUE(p.bitmap.valid());
    paint_progress(p.bitmap.dc(), w, h, dpi, view, colours);
    return p;
}

// System colours as a high-contrast theme gives them, each one distinct.
constexpr SystemColours SYSTEM{RGB(0, 0, 0),    RGB(255, 255, 255), RGB(26, 235, 255), RGB(10, 10, 10),
                               RGB(20, 20, 20), RGB(250, 250, 0),   RGB(63, 242, 63)};
// Since the system colours all differ, a sampled pixel tells which of them was used.
constexpr SetupColours HIGH_CONTRAST = high_contrast_colours(SYSTEM);

struct Sample {
    int x, y;
    COLORREF colour;
};

void expect_samples(const test::OffscreenBitmap& b, std::initializer_list<Sample> samples) {
    for (const Sample& s : samples) EXPECT_EQ(b.pixel(s.x, s.y), s.colour) << s.x << "," << s.y;
}

TEST(ProgressPaint, FrameTrackAndTheFillOfTheExample) {
    // The fill covers x 24 to 73, so 70 is still ACCENT and 76 is already TRACK. The corner (24,
    // 90) shows the background because the ends are round, while (24, 94), at half height, is
    // filled.
    const Painted p = paint(view_of(SetupPhase::Downloading, 12582912, 88080384));
    expect_samples(p.bitmap, {
        // the one-pixel frame
        {0, 0, BORDER}, {220, 0, BORDER}, {0, 92, BORDER}, {439, 92, BORDER}, {220, 183, BORDER},
        {1, 1, BACKGROUND}, {300, 110, BACKGROUND},
        // track (24, 90) to (416, 98); fill 50 pixels from x 24; both with round ends
        {24, 90, BACKGROUND}, {24, 94, ACCENT}, {30, 90, ACCENT}, {70, 94, ACCENT}, {76, 94, TRACK},
        {200, 91, TRACK}, {410, 94, TRACK}, {200, 89, BACKGROUND},
        // enabled Cancel: outline, background inside
        {320, 142, BORDER}, {330, 124, BORDER}, {321, 142, BACKGROUND},
    });
    // Where the glyphs fall depends on the font, so this looks for at least one pixel in the exact
    // text colour instead of sampling a point.
    EXPECT_GT(p.bitmap.count(p.layout.cancel, MAIN_TEXT), 0);  // its label
}

TEST(ProgressPaint, EmptyBarAndTheSmallestFill) {
    const Painted empty = paint(view_of(SetupPhase::Downloading, 0, 0));
    EXPECT_EQ(empty.bitmap.pixel(26, 94), TRACK);
    EXPECT_EQ(empty.bitmap.count(empty.layout.track, ACCENT), 0);

    // 0.7 pixels of progress: a round dot as wide as the bar is high, not a sliver.
    const Painted dot = paint(view_of(SetupPhase::Downloading, 2, 1000));
    // The dot is 8 pixels wide, x 24 to 31: 30 lies inside it and 34 is track again.
    expect_samples(dot.bitmap, {{24, 94, ACCENT}, {28, 91, ACCENT}, {30, 94, ACCENT}, {24, 90, BACKGROUND}, {34, 94, TRACK}});
}

TEST(ProgressPaint, CancelHoverAndDisabledLook) {
    ProgressView v = view_of(SetupPhase::Downloading, 1, 2);
    v.cancel_hovered = true;
    expect_samples(paint(v).bitmap, {{321, 142, HOVER}, {330, 126, HOVER}, {320, 142, BORDER}});

    // Installing, or after a cancel: no hover look, label in the secondary colour.
    for (const ProgressView& disabled : {view_of(SetupPhase::Installing), view_of(SetupPhase::Downloading, 1, 2, true)}) {
        // The list's elements are const, so hover is set on a copy. It is set on purpose: the
        // disabled look must win even with the pointer over the button.
        ProgressView d = disabled;
        d.cancel_hovered = true;
        const Painted p = paint(d);
        EXPECT_EQ(p.bitmap.pixel(321, 142), BACKGROUND) << status_line(d);
        EXPECT_EQ(p.bitmap.pixel(320, 142), BORDER);
        // Measured in cancel_inner, and for both text colours: the main one must be gone, and the
        // secondary one present, or a label that was not drawn at all would pass.
        EXPECT_EQ(p.bitmap.count(p.layout.cancel_inner, MAIN_TEXT), 0) << status_line(d);
        EXPECT_GT(p.bitmap.count(p.layout.cancel_inner, SECONDARY_TEXT), 0) << status_line(d);
    }
}

TEST(ProgressPaint, CancelFocusOutlineOnceAKeyWasUsedAtEachDpi) {
    struct Case {
        bool high_contrast;
        bool hovered;
        COLORREF fill, outline;
    };
    const Case cases[] = {
        {false, false, BACKGROUND, ACCENT},
        {false, true, HOVER, ACCENT},
        {true, false, SYSTEM.button_face, SYSTEM.highlight},
        {true, true, SYSTEM.highlight, SYSTEM.highlight_text},  // on the highlight: its text colour
    };
    for (const unsigned dpi : {96u, 120u, 144u, 192u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << dpi << " dpi, high contrast " << c.high_contrast << ", hovered "
                                            << c.hovered);
            ProgressView v = view_of(SetupPhase::Downloading, 1, 2);
            v.cancel_hovered = c.hovered;
            const SetupColours& colours = c.high_contrast ? HIGH_CONTRAST : PALETTE_COLOURS;
            // Painted twice, differing only in focus_shown, so that the outline can be traced to
            // that flag alone.
            const Painted hidden = paint(v, dpi, colours);
            v.focus_shown = true;
            const Painted shown = paint(v, dpi, colours);
            const Box f = shown.layout.focus;
            EXPECT_EQ(f, inset(shown.layout.cancel, scaled(3, dpi)));
            const int width = scaled(2, dpi);
            const int mid_y = (f.top + f.bottom) / 2;
            // Despite the name this is not the middle: the top edge is sampled 12 scaled pixels
            // from its left end.
            const int mid_x = f.left + scaled(12, dpi);
            for (int d = 0; d < width; ++d) {
                EXPECT_EQ(shown.bitmap.pixel(f.left + d, mid_y), c.outline) << d;
                EXPECT_EQ(shown.bitmap.pixel(mid_x, f.top + d), c.outline) << d;
            }
            // Together with the next check this pins the thickness: the pixels just inside and
            // just outside the left edge have the button's fill. At 96 DPI Cancel starts at x 320,
            // so the outline is at 323 and 324, with fill at 322 and 325.
            EXPECT_EQ(shown.bitmap.pixel(f.left + width, mid_y), c.fill);
            EXPECT_EQ(shown.bitmap.pixel(f.left - 1, mid_y), c.fill);
            EXPECT_EQ(hidden.bitmap.pixel(f.left, mid_y), c.fill);
            EXPECT_EQ(hidden.bitmap.pixel(mid_x, f.top), c.fill);
        }
    }
}

TEST(ProgressPaint, HighContrastPaintsWithTheSystemColoursAtEachDpi) {
    const SystemColours& s = SYSTEM;
    for (const unsigned dpi : {96u, 120u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        // Scales a distance given for 96 DPI. The fill takes about 50 of the track's 392 pixels
        // there, so 20 lands in the fill and 200 in the empty part at each DPI.
        const auto at = [dpi](int v) { return scaled(v, dpi); };
        const Painted p = paint(view_of(SetupPhase::Downloading, 12582912, 88080384), dpi, HIGH_CONTRAST);
        const ProgressLayout& l = p.layout;
        const int bar_mid = (l.track.top + l.track.bottom) / 2;
        const int button_mid = (l.cancel.top + l.cancel.bottom) / 2;
        expect_samples(p.bitmap, {
            {0, 0, s.window_text}, {1, 1, s.window},                         // frame
            {l.track.left + at(20), bar_mid, s.highlight},                   // the fill
            {l.track.left + at(200), bar_mid, s.gray_text},                  // the empty track
            {l.cancel.left, button_mid, s.button_text},                      // Cancel's outline
            {l.cancel.left + 1, button_mid, s.button_face},
        });
        EXPECT_GT(p.bitmap.count(l.heading, s.window_text), 0);
        EXPECT_GT(p.bitmap.count(l.status, s.window_text), 0);
        // (the label, away from the rounded corners, where the outline shows)
        EXPECT_GT(p.bitmap.count(inset(l.cancel_inner, at(6)), s.button_text), 0);
        // No pixel from the top left corner to the track's right end and Cancel's bottom may have
        // the palette's background, which would mean a colour was not taken from the passed set.
        EXPECT_EQ(p.bitmap.count({0, 0, l.track.right, l.cancel.bottom}, BACKGROUND), 0);

        // A Cancel that can do nothing: its label in gray text.
        const Painted disabled = paint(view_of(SetupPhase::Installing), dpi, HIGH_CONTRAST);
        // The inset keeps the outline near the corners out of the count; it could have the
        // button's text colour and spoil the zero expected below.
        const Box label = inset(disabled.layout.cancel_inner, at(6));
        EXPECT_GT(disabled.bitmap.count(label, s.gray_text), 0);
        EXPECT_EQ(disabled.bitmap.count(label, s.button_text), 0);
    }
}

}  // namespace
}  // namespace kestrove
