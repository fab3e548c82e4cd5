/*
 * Draws the setup windows' shapes and text with GDI. A window's paint callback runs inside the
 * buffered paint, which gives it an off-screen DC; the shape and label functions draw into that
 * DC, and the finished picture is copied over at once. Outlines are two nested fills, not pen
 * strokes.
 */
#include "ui/drawing.hpp"

#include <cmath>

namespace kestrove {

bool contains(const Box& box, int x, int y) {
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

Box inset(const Box& box, int d) { return {box.left + d, box.top + d, box.right - d, box.bottom - d}; }

int scaled(int v, unsigned dpi) {
    if (dpi == 0) return v;
    // Worked in double, since int times unsigned would wrap for a negative v. At 120 DPI, 10 gives
    // 12.5 and so 13.
    return static_cast<int>(std::lround(static_cast<double>(v) * dpi / 96.0));
}

void fill_shape(HDC dc, const Box& box, COLORREF colour, int radius) {
    const Brush brush(::CreateSolidBrush(colour));
    const SelectedObject pen = select_into(dc, ::GetStockObject(NULL_PEN));
    // Declared after brush and so destroyed before it: a GDI brush must not be deleted while a DC
    // has it selected.
    const SelectedObject selected = select_into(dc, brush.get());
    // With no pen, RoundRect leaves out the last column and row: pass one more.
    ::RoundRect(dc, box.left, box.top, box.right + 1, box.bottom + 1, radius, radius);
}

void outline_shape(HDC dc, const Box& box, COLORREF colour, COLORREF inside, int radius, int width) {
    fill_shape(dc, box, colour, radius);
    // The radius is a full ellipse width, so it loses the outline's width on both sides: 8 with
    // width 1 becomes 6, and 2 becomes 0, a square corner.
    fill_shape(dc, inset(box, width), inside, radius > 2 * width ? radius - 2 * width : 0);
}

Font make_font(int pixel_height, int weight) {
    // A negative height asks for the height of the characters; a positive one would include the
    // internal leading.
    return Font(::CreateFontW(-pixel_height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                              L"Segoe UI"));
}

void draw_label(HDC dc, std::wstring_view text, const Box& box, HFONT font, COLORREF colour, Align align,
                Overflow overflow) {
    const SelectedObject selected = select_into(dc, font);
    ::SetTextColor(dc, colour);
    RECT r{box.left, box.top, box.right, box.bottom};
    UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (align == Align::Centre ? DT_CENTER : DT_LEFT);
    if (overflow == Overflow::Ellipsis) flags |= DT_END_ELLIPSIS;
    ::DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, flags);
}

void paint_buffered(HWND window, const std::function<void(HDC, int, int)>& paint) {
    PAINTSTRUCT ps{};
    const HDC target = ::BeginPaint(window, &ps);
    if (target == nullptr) return;
    RECT client{};
    ::GetClientRect(window, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const MemoryDc buffer(::CreateCompatibleDC(target));
    // Made from target, not buffer: a new memory DC holds a monochrome bitmap, and one compatible
    // with it would have no colours. An empty client area gets no bitmap.
    const Bitmap bitmap(width > 0 && height > 0 ? ::CreateCompatibleBitmap(target, width, height) : nullptr);
    if (buffer && bitmap) {
        const SelectedObject selected = select_into(buffer.get(), bitmap.get());
        paint(buffer.get(), width, height);
        ::BitBlt(target, 0, 0, width, height, buffer.get(), 0, 0, SRCCOPY);
    }
    ::EndPaint(window, &ps);
}

}  // namespace kestrove
