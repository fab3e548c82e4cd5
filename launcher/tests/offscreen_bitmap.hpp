#pragma once
// A 32-bit bitmap in memory with a DC, for drawing tests that read back pixels.

#include <windows.h>

#include <cstdint>

#include "ui/drawing.hpp"
#include "win/gdi.hpp"

namespace kestrove::test {

class OffscreenBitmap {
public:
    OffscreenBitmap(int width, int height);
    // The DC with the bitmap selected; valid() tells whether both could be made.
    HDC dc() const { return dc_.get(); }
    bool valid() const { return dc_ && bitmap_ && bits_ != nullptr; }
    // The colour at (x, y), after GdiFlush.
    COLORREF pixel(int x, int y) const;
    // How many pixels of the box have the colour.
    int count(const Box& box, COLORREF colour) const;

private:
    int width_;
    int height_;
    MemoryDc dc_;
    Bitmap bitmap_;
    SelectedObject selected_;
    const std::uint32_t* bits_ = nullptr;
};

}  // namespace kestrove::test
