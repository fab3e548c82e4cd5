#pragma once
// Owners for GDI objects, memory device contexts and objects selected into a DC.

#include <windows.h>

#include "base/unique_handle.hpp"

namespace kestrove {

// Fonts, brushes and bitmaps: deleted with DeleteObject. Null when absent.
using Font = UniqueHandle<HFONT, &::DeleteObject>;
using Brush = UniqueHandle<HBRUSH, &::DeleteObject>;
using Bitmap = UniqueHandle<HBITMAP, &::DeleteObject>;

// Device contexts made with CreateCompatibleDC: deleted with DeleteDC.
using MemoryDc = UniqueHandle<HDC, &::DeleteDC>;

// An object selected into a DC, with what it replaced; closing selects that back.
struct Selection {
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;
    bool operator==(const Selection&) const = default;
};
inline void select_back(Selection s) { ::SelectObject(s.dc, s.previous); }
using SelectedObject = UniqueHandle<Selection, &select_back>;

// Selects the object into the DC until the result goes away. Empty when the
// object or the DC is null or the selection failed; the caller keeps owning the object.
inline SelectedObject select_into(HDC dc, HGDIOBJ object) {
    if (dc == nullptr || object == nullptr) return {};
    const HGDIOBJ previous = ::SelectObject(dc, object);
    if (previous == nullptr || previous == HGDI_ERROR) return {};
    return SelectedObject(Selection{dc, previous});
}

}  // namespace kestrove
