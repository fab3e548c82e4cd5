#include "setup/progress_window.hpp"

#include <windows.h>

#include <atomic>
#include <string>

#include "common/log.hpp"
#include "net/progress_state.hpp"
#include "setup/cancel_rule.hpp"
#include "setup/progress_accessible.hpp"
#include "setup/progress_view.hpp"
#include "ui/popup_window.hpp"
#include "ui/setup_palette.hpp"
#include "ui/window_accessible.hpp"
#include "win/com_apartment.hpp"

namespace kestrove {

// What the setup and the window's thread share: the close request, set by
// close_progress_window; the window destroys itself at its next tick.
struct ProgressShared {
    std::atomic<bool> close_request{false};
    ProgressState* progress = nullptr;  // the setup's record, which outlives the window
};

namespace {

constexpr UINT_PTR TICK_TIMER = 1;
constexpr UINT TICK_MS = 100;
// Posted to press Cancel for a reader, outside of the reader's call.
constexpr UINT PRESS_MESSAGE = WM_APP + 1;

ProgressLayout layout_of(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return progress_layout(client.right - client.left, client.bottom - client.top, ::GetDpiForWindow(window));
}

bool over_cancel(HWND window, POINT p) { return contains(layout_of(window).cancel, p.x, p.y); }

void cancel_by_user(ProgressState& progress) {
    // While connecting, nothing has been fetched that the setup could keep: end here.
    if (apply_cancel_rule(progress) == CancelOutcome::EndProcess) ::ExitProcess(0);
}

// The window's own state, kept with the window on its thread.
class ProgressWindowState final : public AccessibleContent {
public:
    // Readers are told of changes from what the window first shows.
    explicit ProgressWindowState(const ProgressShared& shared)
        : shared_(shared), told_status_(status_line(view())), told_percent_(bar_percent(view())),
          told_enabled_(cancel_enabled(view())) {}

    HWND window = nullptr;
    bool cancel_hover = false;         // the pointer is over the Cancel button
    bool focus_shown = false;          // a key was used: Cancel's focus is drawn
    bool tracking_client = false;      // a WM_MOUSELEAVE is on its way
    bool tracking_non_client = false;  // a WM_NCMOUSELEAVE is on its way
    WindowAccessible accessible{*this};

    bool close_requested() const { return shared_.close_request.load(); }
    void cancel() const { cancel_by_user(*shared_.progress); }
    ProgressView view() const { return read_view(*shared_.progress, cancel_hover, focus_shown); }

    // Tells readers what changed since they were last told: the status line (its
    // name), the bar (its value) and whether Cancel can act (its state).
    void tell_readers() {
        const ProgressView now = view();
        const std::string status = status_line(now);
        const int percent = bar_percent(now);
        const bool enabled = cancel_enabled(now);
        if (status != told_status_) notify_element(window, EVENT_OBJECT_NAMECHANGE, STATUS_ELEMENT);
        if (percent != told_percent_) notify_element(window, EVENT_OBJECT_VALUECHANGE, BAR_ELEMENT);
        if (enabled != told_enabled_) notify_element(window, EVENT_OBJECT_STATECHANGE, CANCEL_ELEMENT);
        told_status_ = status;
        told_percent_ = percent;
        told_enabled_ = enabled;
    }

    std::wstring accessible_name() const override { return L"Installing Kestrove"; }
    std::vector<AccessibleElement> accessible_elements() const override {
        return progress_elements(view(), layout_of(window));
    }
    std::optional<unsigned> accessible_focus() const override { return CANCEL_ELEMENT; }
    bool accessible_action(unsigned index) override {
        return index == CANCEL_ELEMENT && ::PostMessageW(window, PRESS_MESSAGE, 0, 0) != FALSE;
    }

private:
    const ProgressShared& shared_;
    std::string told_status_;
    int told_percent_;
    bool told_enabled_;
};

LRESULT CALLBACK progress_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    ProgressWindowState* w = popup_state<ProgressWindowState>(window, message, lparam);
    if (w == nullptr) return popup_default(window, message, wparam, lparam);
    switch (message) {
    case WM_NCCREATE:
        w->window = window;
        break;
    case WM_TIMER:
        if (wparam != TICK_TIMER) break;
        if (w->close_requested()) {
            ::DestroyWindow(window);
        } else {
            // The hover follows the pointer itself at every tick: a leave notice can go
            // missing (the pointer over Cancel as the window appeared, then moving out
            // through the caption), and the button must not stay lit.
            const auto p = pointer_in(window);
            w->cancel_hover = p && over_cancel(window, *p);
            ::InvalidateRect(window, nullptr, FALSE);
            w->tell_readers();
        }
        return 0;
    case WM_CLOSE:
        if (w->close_requested()) ::DestroyWindow(window);
        else w->cancel();
        return 0;
    case WM_KEYDOWN:
        switch (wparam) {
        case VK_ESCAPE:
            w->cancel();
            return 0;
        case VK_SPACE:
        case VK_RETURN:
            // Cancel has the focus: these press it (Space once per press).
            w->focus_shown = true;
            ::InvalidateRect(window, nullptr, FALSE);
            if (wparam == VK_RETURN || !(lparam & (LPARAM{1} << 30))) w->cancel();
            return 0;
        case VK_TAB:
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
            // The focus stays on Cancel, the only element; it is shown from now on.
            w->focus_shown = true;
            ::InvalidateRect(window, nullptr, FALSE);
            return 0;
        default:
            break;
        }
        break;
    case PRESS_MESSAGE:
        w->cancel();
        return 0;
    case WM_LBUTTONUP:
        if (over_cancel(window, client_point(lparam))) w->cancel();
        return 0;
    case WM_MOUSEMOVE:
        if (!w->tracking_client) w->tracking_client = track_pointer_leaving(window, WindowArea::Client);
        w->cancel_hover = over_cancel(window, client_point(lparam));
        return 0;
    case WM_NCMOUSEMOVE:
        // Every point outside Cancel is caption: the pointer is not over it.
        if (!w->tracking_non_client) w->tracking_non_client = track_pointer_leaving(window, WindowArea::NonClient);
        w->cancel_hover = false;
        break;
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE: {
        (message == WM_MOUSELEAVE ? w->tracking_client : w->tracking_non_client) = false;
        const auto p = pointer_in(window);
        w->cancel_hover = p && over_cancel(window, *p);
        return 0;
    }
    case WM_NCHITTEST:
        return over_cancel(window, client_point_from_screen(window, lparam)) ? HTCLIENT : HTCAPTION;
    case WM_GETOBJECT:
        if (const auto answer = w->accessible.answer(window, wparam, lparam)) return *answer;
        break;
    case WM_SETTINGCHANGE:  // high contrast turned on or off
    case WM_SYSCOLORCHANGE:
        ::InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_DESTROY:
        w->accessible.disconnect();
        break;
    case WM_PAINT:
        paint_buffered(window, [w](HDC dc, int width, int height) {
            paint_progress(dc, width, height, ::GetDpiForWindow(w->window), w->view(), current_colours());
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

void run_window(const ProgressShared* shared) {
    name_this_thread(L"setup-window");
    const ComApartment com;  // readers' calls come through COM to this thread
    ProgressWindowState state(*shared);
    const HWND window = make_popup_window({L"KestroveSetupWindow", 440, 184, progress_procedure}, &state);
    if (window == nullptr) {
        log_line("the setup window could not be made; installing without it");
        return;
    }
    ::SetTimer(window, TICK_TIMER, TICK_MS, nullptr);
    run_message_loop();
}

}  // namespace

ProgressWindow::ProgressWindow() = default;

ProgressWindow::ProgressWindow(ProgressWindow&& other) noexcept = default;

ProgressWindow& ProgressWindow::operator=(ProgressWindow&& other) noexcept {
    if (this != &other) {
        close();
        thread_ = std::move(other.thread_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

ProgressWindow::~ProgressWindow() { close(); }

void ProgressWindow::close() {
    if (!thread_.joinable()) return;
    shared_->close_request.store(true);
    thread_.join();
}

ProgressWindow open_progress_window(ProgressState& progress) {
    ProgressWindow window;
    try {
        window.shared_ = std::make_unique<ProgressShared>();
        window.shared_->progress = &progress;
        window.thread_ = std::thread(run_window, window.shared_.get());
    } catch (...) {
        // No thread (std::system_error, or no memory), no window: the setup goes on without it.
    }
    return window;
}

void close_progress_window(ProgressWindow window) { window.close(); }

}  // namespace kestrove
