#pragma once
// The borderless, self-drawn pop-up windows of the setup: how they are made,
// placed and moved.

#include <windows.h>

#include <optional>

#include "ui/drawing.hpp"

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
// shows it and brings it to the foreground. state (owned by the caller, and to
// outlive the window) is handed to the window at WM_NCCREATE: popup_state finds it.
// Null when the window cannot be created; every other failure is ignored. The
// window belongs to the calling thread.
HWND make_popup_window(const PopupDesign& design, void* state);

// The state a window was made with: kept with the window (GWLP_USERDATA) when
// WM_NCCREATE brings it, read back for every later message. Null for the few
// messages that come before WM_NCCREATE.
void* popup_state_pointer(HWND window, UINT message, LPARAM lparam);
template <class State>
State* popup_state(HWND window, UINT message, LPARAM lparam) {
    return static_cast<State*>(popup_state_pointer(window, message, lparam));
}

enum class WindowArea { Client, NonClient };

// Starts tracking the pointer leaving the area, so that WM_MOUSELEAVE (for the
// non-client area WM_NCMOUSELEAVE) comes. False when refused.
bool track_pointer_leaving(HWND window, WindowArea area);

// The client point under the pointer when the pointer is over this window; none
// when it is elsewhere.
std::optional<POINT> pointer_in(HWND window);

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
