/*
 * Picks the colours for a paint by asking Windows for the high contrast setting on each call, so a
 * change shows at the next call.
 */
#include "ui/setup_palette.hpp"

namespace kestrove {

bool high_contrast_on() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    if (!::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)) return false;
    return (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

SetupColours current_colours() {
    if (!high_contrast_on()) return PALETTE_COLOURS;
    // Positional: the order must match SystemColours' fields, as all are COLORREF and a swap would
    // still compile.
    return high_contrast_colours({::GetSysColor(COLOR_WINDOW), ::GetSysColor(COLOR_WINDOWTEXT),
                                  ::GetSysColor(COLOR_HIGHLIGHT), ::GetSysColor(COLOR_HIGHLIGHTTEXT),
                                  ::GetSysColor(COLOR_BTNFACE), ::GetSysColor(COLOR_BTNTEXT),
                                  ::GetSysColor(COLOR_GRAYTEXT)});
}

}  // namespace kestrove
