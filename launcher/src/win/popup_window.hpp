#pragma once
// The borderless, self-drawn pop-up windows of the setup: how they are made,
// placed and moved.

#include <windows.h>

#include "drawing.hpp"

namespace kestrove {

struct PopupDesign {
    const wchar_t* class_name;
    int base_width;   // at 96 DPI
    int base_height;
    WNDPROC procedure;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The window's size at the DPI: its base size scaled.
Size popup_size(const PopupDesign& design, unsigned dpi);

// Where a window of this size sits centred in the work area (integer halves
// rounded toward zero).
Box centred_in(const RECT& work_area, Size size);

// Makes the process per-monitor DPI aware, registers the class (redrawn on size
// changes, icon resource 1 of the program, arrow cursor, no background), creates
// the pop-up with the title "Kestrove setup" and a taskbar button, sizes it for
// its DPI, centres it on the monitor under the pointer, asks for rounded corners,
// shows it and brings it to the foreground. Null when the window cannot be created;
// every other failure is ignored. The window belongs to the calling thread.
HWND make_popup_window(const PopupDesign& design);

// The handling both setup windows share, for messages they do not answer
// themselves: WM_DPICHANGED moves and sizes the window to the suggested rectangle
// without changing the z-order; WM_ERASEBKGND erases nothing (the paint covers
// everything); WM_DESTROY ends the thread's message loop; anything else gets the
// default handling.
LRESULT popup_default(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Dispatches the calling thread's messages until WM_QUIT (or an error).
void run_message_loop();

// The client coordinates of a screen point packed in an lParam (WM_NCHITTEST).
POINT client_point_from_screen(HWND window, LPARAM packed);

// The client coordinates packed in an lParam (mouse messages).
POINT client_point(LPARAM packed);

}  // namespace kestrove
