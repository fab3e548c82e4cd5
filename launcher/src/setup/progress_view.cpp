/*
 * Turns the shared progress into what the window shows. read_view takes one snapshot, and the
 * text, bar fill and button state are then worked out from that snapshot alone, so one painting
 * cannot change its mind halfway. progress_layout places everything from the client size and DPI,
 * and paint_progress joins the two into a drawing. The layout also serves hit testing, so a moved
 * button takes its clickable area along.
 */
#include "setup/progress_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/text.hpp"

namespace kestrove {
namespace {

const std::string ELLIPSIS = "\xE2\x80\xA6";  // U+2026

// bytes in MB (2^20 bytes) with one decimal, rounded to the nearest tenth and a tie
// to the even tenth, as printf's "%.1f" rounds. Integer arithmetic: formatting a
// double would bring the C++ library's floating-point formatter into the program.
std::string megabytes(std::uint64_t bytes) {
    constexpr std::uint64_t MB = 1048576;
    const std::uint64_t scaled = bytes * 10;  // below 2^64 for any size a download has
    std::uint64_t tenths = scaled / MB;
    const std::uint64_t rest = scaled % MB;
    // Exactly half a tenth goes to the even neighbour: 262144 bytes (0.25 MB) give tenths 2 and
    // stay "0.2", while 786432 bytes (0.75 MB) give tenths 7 and become "0.8".
    if (rest > MB / 2 || (rest == MB / 2 && tenths % 2 == 1)) ++tenths;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

ProgressView read_view(const ProgressState& progress, bool cancel_hovered, bool focus_shown) {
    ProgressView view;
    view.phase = read_phase(progress);
    view.bytes_received = progress.bytes_received.load();
    view.total_bytes = progress.total_bytes.load();
    view.cancel_requested = progress.cancel_requested.load();
    view.cancel_hovered = cancel_hovered;
    view.focus_shown = focus_shown;
    return view;
}

std::string status_line(const ProgressView& view) {
    // A requested cancel hides the phase, whichever it is, until the window goes.
    if (view.cancel_requested) return "Cancelling" + ELLIPSIS;
    switch (view.phase) {
    case SetupPhase::Connecting:
        return "Connecting to the Kestrove server" + ELLIPSIS;
    case SetupPhase::Downloading:
        if (view.total_bytes == 0) return "Downloading" + ELLIPSIS;
        // The two counts may come from different updates, so the received one is capped and the
        // line never shows more than the total.
        return "Downloading" + ELLIPSIS + " " + megabytes(std::min(view.bytes_received, view.total_bytes)) + " of " +
               megabytes(view.total_bytes) + " MB";
    case SetupPhase::Installing:
        return "Installing" + ELLIPSIS;
    case SetupPhase::Starting:
        return "Starting Kestrove" + ELLIPSIS;
    }
    return {};
}

float bar_fraction(const ProgressView& view) {
    switch (view.phase) {
    case SetupPhase::Connecting:
        return 0.0f;
    case SetupPhase::Downloading:
        if (view.total_bytes == 0) return 0.0f;
        // The download fills only the first nine tenths, leaving room for the fixed steps 0.95 and
        // 1.0 that follow. Half of the bytes give 0.45, which bar_percent turns into 45. The zero
        // check above prevents a division by zero.
        return 0.9f * static_cast<float>(std::min(view.bytes_received, view.total_bytes)) /
               static_cast<float>(view.total_bytes);
    case SetupPhase::Installing:
        return 0.95f;
    case SetupPhase::Starting:
        return 1.0f;
    }
    return 0.0f;
}

int bar_percent(const ProgressView& view) {
    return static_cast<int>(std::lround(bar_fraction(view) * 100.0f));
}

bool cancel_enabled(const ProgressView& view) {
    return !view.cancel_requested && view.phase != SetupPhase::Installing && view.phase != SetupPhase::Starting;
}

ProgressLayout progress_layout(int width, int height, unsigned dpi) {
    // Each length is scaled by itself and then added, so equal margins stay equal in pixels
    // whatever the rounding.
    const auto s = [dpi](int v) { return scaled(v, dpi); };
    ProgressLayout l;
    l.heading = {s(24), s(24), width - s(24), s(24) + s(26)};
    l.status = {s(24), s(24) + s(32), width - s(24), s(24) + s(52)};
    l.track = {s(24), s(24) + s(66), width - s(24), s(24) + s(66) + s(8)};
    const int right = width - s(24);
    const int bottom = height - s(24);
    // Cancel hangs from the bottom right corner, while the text and track hang from the top. With
    // a 440 by 184 area and unscaled lengths it spans 320 to 416 across and 124 to 160 down.
    l.cancel = {right - s(96), bottom - s(36), right, bottom};
    l.cancel_inner = {l.cancel.left + 1, l.cancel.top + 1, l.cancel.right - 1, l.cancel.bottom - 1};
    l.focus = inset(l.cancel, s(3));
    l.focus_width = s(2);
    l.heading_font = s(18);
    l.body_font = s(14);
    l.bar_radius = s(8);
    l.button_radius = s(10);
    return l;
}

int fill_width(const ProgressLayout& layout, float fraction) {
    // The track spans width - s24 - s24; its height is s8, the smallest fill.
    const int track = layout.track.right - layout.track.left;
    const int w = static_cast<int>(std::lround(static_cast<float>(track) * fraction));
    // On a track 392 wide and 8 high, 0.01 rounds to 4 and is raised to 8, while 0.001 rounds to 0
    // and leaves the bar empty.
    return w > 0 ? std::max(w, layout.track.bottom - layout.track.top) : 0;
}

void paint_progress(HDC dc, int width, int height, unsigned dpi, const ProgressView& view,
                    const SetupColours& c) {
    const ProgressLayout l = progress_layout(width, height, dpi);
    const Font heading_font = make_font(l.heading_font, 600);
    const Font body_font = make_font(l.body_font, 400);
    ::SetBkMode(dc, TRANSPARENT);

    // The border colour covers the whole area first; the background, one pixel smaller on each
    // side, then leaves a one-pixel frame. Swapping the two would hide the background.
    fill_shape(dc, {0, 0, width, height}, c.border, 0);
    fill_shape(dc, {1, 1, width - 1, height - 1}, c.background, 0);
    draw_label(dc, L"Installing Kestrove", l.heading, heading_font.get(), c.main_text, Align::Left);
    draw_label(dc, to_wide(status_line(view)), l.status, body_font.get(), c.secondary_text, Align::Left,
               Overflow::Ellipsis);

    fill_shape(dc, l.track, c.track, l.bar_radius);
    const int w = fill_width(l, bar_fraction(view));
    if (w > 0) fill_shape(dc, {l.track.left, l.track.top, l.track.left + w, l.track.bottom}, c.accent, l.bar_radius);

    const bool enabled = cancel_enabled(view);
    // Hover counts only while Cancel can act, so a disabled button does not light up under the
    // pointer.
    const bool hovered = enabled && view.cancel_hovered;
    const COLORREF fill = hovered ? c.hover : c.button_face;
    const COLORREF text = !enabled ? c.disabled_text : hovered ? c.hover_text : c.button_text;
    // The outline is a full shape too, and the inner fill covers all but its rim. The focus ring
    // and label must come after both.
    fill_shape(dc, l.cancel, c.button_outline, l.button_radius);
    fill_shape(dc, l.cancel_inner, fill, l.button_radius);
    if (view.focus_shown) {
        outline_shape(dc, l.focus, focus_on(c, fill, hovered ? c.hover_text : c.button_text), fill, l.button_radius,
                      l.focus_width);
    }
    draw_label(dc, L"Cancel", l.cancel, body_font.get(), text, Align::Centre);
}

}  // namespace kestrove
