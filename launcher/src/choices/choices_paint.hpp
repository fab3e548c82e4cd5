#pragma once
// Drawing the choices page.

#include <windows.h>

#include "choices/choices_state.hpp"
#include "ui/setup_palette.hpp"

namespace kestrove {

// Draws the whole page for a client area of width by height pixels at the DPI into
// the DC (a window's or an off-screen bitmap's), in the colours given; the focus
// outline only once the page shows its focus. Fonts are made here and deleted
// before it returns; drawing failures are ignored.
void paint_choices(HDC dc, int width, int height, unsigned dpi, const ChoicesPage& page, const SetupColours& colours);

}  // namespace kestrove
