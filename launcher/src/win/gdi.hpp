#pragma once
// Owners for GDI objects, memory device contexts and objects selected into a DC.

#include <windows.h>

#include "unique_handle.hpp"

namespace kestrove {

// Fonts, brushes and bitmaps: deleted with DeleteObject. Null when absent.
template <class Object>
struct GdiObjectTraits {
    using type = Object;
    static type invalid() { return nullptr; }
    static void close(type h) { ::DeleteObject(h); }
};
using Font = UniqueHandle<GdiObjectTraits<HFONT>>;
using Brush = UniqueHandle<GdiObjectTraits<HBRUSH>>;
using Bitmap = UniqueHandle<GdiObjectTraits<HBITMAP>>;

// Device contexts made with CreateCompatibleDC: deleted with DeleteDC.
struct MemoryDcTraits {
    using type = HDC;
    static type invalid() { return nullptr; }
    static void close(type h) { ::DeleteDC(h); }
};
using MemoryDc = UniqueHandle<MemoryDcTraits>;

// An object selected into a DC, with what it replaced; closing selects that back.
struct Selection {
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;
    bool operator==(const Selection&) const = default;
};
struct SelectionTraits {
    using type = Selection;
    static type invalid() { return {}; }
    static void close(type s) { ::SelectObject(s.dc, s.previous); }
};
using SelectedObject = UniqueHandle<SelectionTraits>;

// Selects the object into the DC until the result goes away. Empty when the
// object or the DC is null or the selection failed; the caller keeps owning the object.
inline SelectedObject select_into(HDC dc, HGDIOBJ object) {
    if (dc == nullptr || object == nullptr) return {};
    const HGDIOBJ previous = ::SelectObject(dc, object);
    if (previous == nullptr || previous == HGDI_ERROR) return {};
    return SelectedObject(Selection{dc, previous});
}

}  // namespace kestrove
