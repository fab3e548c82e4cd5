#pragma once
// The colours of the two setup windows.

#include <windows.h>

namespace kestrove::palette {

inline constexpr COLORREF BORDER = RGB(58, 48, 42);           // window frame, Cancel outline
inline constexpr COLORREF BACKGROUND = RGB(31, 26, 23);       // window and Cancel fill
inline constexpr COLORREF HOVER = RGB(43, 36, 32);            // hovered row or Cancel button
inline constexpr COLORREF TRACK = RGB(47, 39, 35);            // empty progress bar
inline constexpr COLORREF ACCENT = RGB(255, 122, 89);         // ticked box, primary button, bar fill
inline constexpr COLORREF BOX_OUTLINE = RGB(180, 168, 159);   // unticked box
inline constexpr COLORREF MAIN_TEXT = RGB(245, 238, 233);     // titles, labels
inline constexpr COLORREF SECONDARY_TEXT = RGB(180, 168, 159);  // subtitle, status line, disabled Cancel
inline constexpr COLORREF TEXT_ON_ACCENT = RGB(31, 26, 23);   // check mark, primary button label

}  // namespace kestrove::palette
