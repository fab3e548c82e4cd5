/*
 * Draws into a 32-bit DIB section whose pixels stay readable through a plain pointer, so a test
 * can paint with GDI and then compare colours.
 */
#include "offscreen_bitmap.hpp"

namespace kestrove::test {

OffscreenBitmap::OffscreenBitmap(int width, int height) : width_(width), height_(height) {
    dc_.reset(::CreateCompatibleDC(nullptr));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(::CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dc_ || !bitmap_) return;
    bits_ = static_cast<const std::uint32_t*>(bits);
    // The member declared last and so destroyed first: GDI does not delete a bitmap that is still
    // selected into a DC.
    selected_ = select_into(dc_.get(), bitmap_.get());
}

COLORREF OffscreenBitmap::pixel(int x, int y) const {
    // CLR_INVALID equals no RGB() value, so count passes over the parts of a box outside the
    // bitmap.
    if (bits_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
    ::GdiFlush();
    const std::uint32_t v = bits_[static_cast<std::size_t>(y) * width_ + x];  // 0x00RRGGBB
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

int OffscreenBitmap::count(const Box& box, COLORREF colour) const {
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) n += pixel(x, y) == colour ? 1 : 0;
    }
    return n;
}

}  // namespace kestrove::test
