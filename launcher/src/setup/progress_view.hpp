#pragma once
// What the progress window shows for a reading of the download's progress, where
// it lies, and how it is drawn.

#include <windows.h>

#include <cstdint>
#include <string>

#include "setup/setup_phase.hpp"
#include "ui/drawing.hpp"
#include "ui/setup_palette.hpp"

namespace kestrove {

// One reading of the shared progress, plus the window's own hover and focus flags.
struct ProgressView {
    SetupPhase phase = SetupPhase::Connecting;
    std::uint64_t bytes_received = 0;
    std::uint64_t total_bytes = 0;
    bool cancel_requested = false;
    bool cancel_hovered = false;
    bool focus_shown = false;  // Cancel always has the focus; it is drawn once a key was used
};

// Reads each shared value once; the values of two successive updates may mix.
ProgressView read_view(const ProgressState& progress, bool cancel_hovered, bool focus_shown = false);

// The status line (UTF-8), e.g. "Downloading… 12.0 of 84.0 MB".
std::string status_line(const ProgressView& view);

// How much of the bar is filled, 0 to 1, in single precision.
float bar_fraction(const ProgressView& view);

// The bar's fill in whole percent (0 to 100, rounded), as a reader announces it.
int bar_percent(const ProgressView& view);

// Whether the Cancel button can do anything: no cancel yet, and still connecting or
// downloading.
bool cancel_enabled(const ProgressView& view);

struct ProgressLayout {
    Box heading;
    Box status;
    Box track;
    Box cancel;        // also the Cancel button's input rectangle
    Box cancel_inner;  // the fill inside its one-pixel outline
    Box focus;         // the focus outline inside the Cancel button
    int heading_font = 0;  // character heights in pixels
    int body_font = 0;
    int bar_radius = 0;    // corner ellipse sizes
    int button_radius = 0;
    int focus_width = 0;   // how wide the focus outline is
};

// The layout of a client area of width by height pixels at the DPI.
ProgressLayout progress_layout(int width, int height, unsigned dpi);

// The width of the bar's fill for the fraction: the track width times f, rounded;
// a fill that is not empty is at least as wide as the bar is high.
int fill_width(const ProgressLayout& layout, float fraction);

// Draws the whole window for a client area of width by height pixels at the DPI
// into the DC, in the colours given. Fonts are made here and deleted before it
// returns.
void paint_progress(HDC dc, int width, int height, unsigned dpi, const ProgressView& view,
                    const SetupColours& colours);

}  // namespace kestrove
