#include "progress_window.hpp"

#include <windows.h>

#include <atomic>

#include "cancel_rule.hpp"
#include "log.hpp"
#include "popup_window.hpp"
#include "progress_state.hpp"
#include "progress_view.hpp"

namespace kestrove {
namespace {

constexpr UINT_PTR TICK_TIMER = 1;
constexpr UINT TICK_MS = 100;

// Set by close_progress_window; the window destroys itself at its next tick.
std::atomic<bool> close_request{false};
// The pointer is over the Cancel button.
std::atomic<bool> cancel_hover{false};

ProgressLayout layout_of(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return progress_layout(client.right - client.left, client.bottom - client.top, ::GetDpiForWindow(window));
}

bool over_cancel(HWND window, POINT p) { return contains(layout_of(window).cancel, p.x, p.y); }

// The progress record the window was opened with, kept with the window from just
// after it was made; null before that.
ProgressState* progress_of(HWND window) {
    return reinterpret_cast<ProgressState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

void cancel_by_user(HWND window) {
    ProgressState* progress = progress_of(window);
    // While connecting, nothing has been fetched that the setup could keep: end here.
    if (progress != nullptr && apply_cancel_rule(*progress) == CancelOutcome::EndProcess) ::ExitProcess(0);
}

LRESULT CALLBACK progress_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        if (wparam != TICK_TIMER) break;
        if (close_request.load()) ::DestroyWindow(window);
        else ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_CLOSE:
        if (close_request.load()) ::DestroyWindow(window);
        else cancel_by_user(window);
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_ESCAPE) {
            cancel_by_user(window);
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        if (over_cancel(window, client_point(lparam))) cancel_by_user(window);
        return 0;
    case WM_MOUSEMOVE:
        if (!cancel_hover.exchange(over_cancel(window, client_point(lparam)))) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            ::TrackMouseEvent(&track);
        }
        return 0;
    case WM_MOUSELEAVE:
        cancel_hover.exchange(false);
        return 0;
    case WM_NCHITTEST:
        return over_cancel(window, client_point_from_screen(window, lparam)) ? HTCLIENT : HTCAPTION;
    case WM_PAINT:
        paint_buffered(window, [window](HDC dc, int width, int height) {
            const ProgressState* progress = progress_of(window);
            const ProgressView view = progress != nullptr ? read_view(*progress, cancel_hover.load()) : ProgressView{};
            paint_progress(dc, width, height, ::GetDpiForWindow(window), view);
        });
        return 0;
    default:
        break;
    }
    return popup_default(window, message, wparam, lparam);
}

// Names the calling thread where the system can (Windows 10 1607 and later).
void name_this_thread(const wchar_t* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    if (auto* set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))) {
        set(::GetCurrentThread(), name);
    }
}

void run_window(ProgressState* progress) {
    name_this_thread(L"setup-window");
    const HWND window = make_popup_window({L"KestroveSetupWindow", 440, 184, progress_procedure});
    if (window == nullptr) {
        log_line("the setup window could not be made; installing without it");
        return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(progress));
    ::SetTimer(window, TICK_TIMER, TICK_MS, nullptr);
    run_message_loop();
}

}  // namespace

ProgressWindow& ProgressWindow::operator=(ProgressWindow&& other) noexcept {
    if (this != &other) {
        close();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

ProgressWindow::~ProgressWindow() { close(); }

void ProgressWindow::close() {
    if (!thread_.joinable()) return;
    close_request.store(true);
    thread_.join();
}

ProgressWindow open_progress_window(ProgressState& progress) {
    close_request.store(false);
    cancel_hover.store(false);
    ProgressWindow window;
    try {
        window.thread_ = std::thread(run_window, &progress);
    } catch (...) {
        // No thread (std::system_error, or no memory), no window: the setup goes on without it.
    }
    return window;
}

void close_progress_window(ProgressWindow window) { window.close(); }

}  // namespace kestrove
