/*
 * Makes and runs the setup's pop-up windows. Creation passes the caller's state to the window
 * procedure, which fetches it back for each message and leaves what it does not answer to the
 * shared default. The message loop then runs until the window's destruction posts the quit
 * message. The pointer helpers turn screen or packed coordinates into the client ones that drawing
 * uses.
 */
#include "ui/popup_window.hpp"

#include <dwmapi.h>
#include <windowsx.h>

namespace kestrove {
namespace {

// Not in every SDK's headers yet (Windows 11 and later honour them).
constexpr DWORD CORNER_PREFERENCE_ATTRIBUTE = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD CORNERS_ROUND = 2;                  // DWMWCP_ROUND

}  // namespace

Size popup_size(const PopupDesign& design, unsigned dpi) {
    return {scaled(design.base_width, dpi), scaled(design.base_height, dpi)};
}

Box centred_in(const RECT& work, Size size) {
    // Width 401 in a work area from 0 to 1920 gives left 759, with the odd pixel on the right. A
    // window larger than the area overhangs both sides evenly.
    const int left = work.left + (work.right - work.left - size.width) / 2;
    const int top = work.top + (work.bottom - work.top - size.height) / 2;
    return {left, top, left + size.width, top + size.height};
}

HWND make_popup_window(const PopupDesign& design, void* state) {
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = design.procedure;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = design.class_name;
    ::RegisterClassExW(&wc);  // fails harmlessly when the class is already there

    // Created hidden at its base size, because its DPI can only be asked once it exists; it is
    // sized and placed before being shown. WM_NCCREATE reaches the procedure during this call, so
    // state must be ready by now.
    const HWND window = ::CreateWindowExW(WS_EX_APPWINDOW, design.class_name, L"Kestrove setup", WS_POPUP, 0, 0,
                                          design.base_width, design.base_height, nullptr, nullptr, instance, state);
    if (window == nullptr) return nullptr;

    // This is the DPI of the monitor the window was created on. If centring moves it to a monitor
    // with another DPI, WM_DPICHANGED corrects the size.
    const Size size = popup_size(design, ::GetDpiForWindow(window));
    POINT pointer{};
    ::GetCursorPos(&pointer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const Box place = centred_in(monitor.rcWork, size);
        ::SetWindowPos(window, nullptr, place.left, place.top, size.width, size.height, SWP_NOZORDER);
    } else {
        ::SetWindowPos(window, nullptr, 0, 0, size.width, size.height, SWP_NOZORDER | SWP_NOMOVE);
    }
    const DWORD corners = CORNERS_ROUND;
    ::DwmSetWindowAttribute(window, CORNER_PREFERENCE_ATTRIBUTE, &corners, sizeof corners);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    return window;
}

void* popup_state_pointer(HWND window, UINT message, LPARAM lparam) {
    // lparam points to a CREATESTRUCTW only in this message, so the pointer is stored now for the
    // later ones.
    if (message == WM_NCCREATE) {
        void* state = reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        return state;
    }
    return reinterpret_cast<void*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

bool track_pointer_leaving(HWND window, WindowArea area) {
    // Tracking ends once the leave message has come, so it must be asked for again when the
    // pointer returns.
    const DWORD flags = TME_LEAVE | (area == WindowArea::NonClient ? TME_NONCLIENT : 0);
    TRACKMOUSEEVENT track{sizeof track, flags, window, 0};
    return ::TrackMouseEvent(&track) != FALSE;
}

std::optional<POINT> pointer_in(HWND window) {
    POINT p{};
    // WindowFromPoint also rules out a point inside this window's rectangle that another window
    // covers.
    if (!::GetCursorPos(&p) || ::WindowFromPoint(p) != window) return std::nullopt;
    ::ScreenToClient(window, &p);
    return p;
}

LRESULT popup_default(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DPICHANGED:
        if (const RECT* r = reinterpret_cast<const RECT*>(lparam)) {
            ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    case WM_ERASEBKGND:
        // Nonzero reports the background as erased, which avoids a flash before the buffered
        // paint.
        return 1;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        // WM_NCCREATE must get here too: its default answer is TRUE, and a zero would make the
        // window's creation fail.
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

void run_message_loop() {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT but -1 for an error, so a plain nonzero test would keep
    // looping on errors.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

POINT client_point_from_screen(HWND window, LPARAM packed) {
    // The macros keep the sign: on a monitor left of the primary one x can be -10, which LOWORD
    // would read as 65526.
    POINT p{GET_X_LPARAM(packed), GET_Y_LPARAM(packed)};
    ::ScreenToClient(window, &p);
    return p;
}

POINT client_point(LPARAM packed) { return {GET_X_LPARAM(packed), GET_Y_LPARAM(packed)}; }

}  // namespace kestrove
