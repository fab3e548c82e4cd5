#pragma once
// The drawing pieces both setup windows are made of: DPI scaling, filled shapes,
// labels and the off-screen paint.

#include <windows.h>

#include <functional>
#include <string_view>

#include "win/gdi.hpp"

namespace kestrove {

// A rectangle of whole pixels: it covers x from left to right - 1 and y from top
// to bottom - 1.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Box&) const = default;
};

// Whether the point lies in the box (left and top included, right and bottom not).
bool contains(const Box& box, int x, int y);

// The box shrunk by d pixels on every side.
Box inset(const Box& box, int d);

// A size given for 96 DPI drawn at dpi: v * dpi / 96 rounded to the nearest whole
// number, halves away from zero. A dpi of 0 leaves v unchanged.
int scaled(int v, unsigned dpi);

// Fills the box in the colour with no outline; radius is the width and height of
// the ellipse that rounds the corners (0: square). Drawing failures are ignored.
void fill_shape(HDC dc, const Box& box, COLORREF colour, int radius);

// Draws a rounded outline width pixels wide along the inside of the box, in the
// colour, and fills what it encloses with inside (the box's own fill, so what was
// under it looks unchanged). radius is that of the outer edge.
void outline_shape(HDC dc, const Box& box, COLORREF colour, COLORREF inside, int radius, int width);

// A "Segoe UI" font whose characters are pixel_height pixels high, at the weight.
// Empty when the system refuses it (text is then drawn in the DC's font).
Font make_font(int pixel_height, int weight);

enum class Align { Left, Centre };
// What happens to a text too long for its box: cut at the box's edge, or cut with "…".
enum class Overflow { Clip, Ellipsis };

// Draws one line of text vertically centred in the box, aligned as asked, with
// ampersands shown as they are.
void draw_label(HDC dc, std::wstring_view text, const Box& box, HFONT font, COLORREF colour, Align align,
                Overflow overflow = Overflow::Clip);

// Answers WM_PAINT: draws the client area with paint(dc, width, height) into an
// off-screen bitmap of the client size, then copies it to the window
// in one block. When no bitmap can be made the window is only validated.
void paint_buffered(HWND window, const std::function<void(HDC, int, int)>& paint);

}  // namespace kestrove
