// The two setup windows for real, on the test display, driven by window messages
// sent from a second thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleacc.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "base/text.hpp"
#include "choices/choices_layout.hpp"
#include "choices/choices_page.hpp"
#include "common/log.hpp"
#include "setup/setup_phase.hpp"
#include "setup/progress_view.hpp"
#include "setup/progress_window.hpp"
#include "system/win_handles.hpp"
#include "session_lock.hpp"
#include "temp_root.hpp"
#include "ui/popup_window.hpp"
#include "wait_until.hpp"

namespace kestrove {
namespace {

using namespace std::chrono_literals;

// This process's shown top-level window of the class (shown: placed and sized
// too), waiting up to the timeout; null if none came. Other test programs may
// show windows of the same class at the same time.
HWND wait_for_window(const wchar_t* class_name, std::chrono::milliseconds timeout = 20s) {
    struct Search {
        const wchar_t* class_name;
        HWND found = nullptr;
    };
    Search search{class_name};
    test::wait_until(
        [&] {
            ::EnumWindows(
                [](HWND w, LPARAM param) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(param);
                    DWORD pid = 0;
                    ::GetWindowThreadProcessId(w, &pid);
                    wchar_t name[64] = {};
                    ::GetClassNameW(w, name, 64);
                    if (pid != ::GetCurrentProcessId() || wcscmp(name, s->class_name) != 0 || !::IsWindowVisible(w)) {
                        return TRUE;
                    }
                    s->found = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeout);
    return search.found;
}

Size client_size(HWND w) {
    RECT r{};
    ::GetClientRect(w, &r);
    return {r.right - r.left, r.bottom - r.top};
}

LPARAM at(POINT p) { return MAKELPARAM(p.x, p.y); }
POINT middle(const Box& b) { return {(b.left + b.right) / 2, (b.top + b.bottom) / 2}; }
LPARAM on_screen(HWND w, POINT p) {
    ::ClientToScreen(w, &p);
    return MAKELPARAM(p.x, p.y);
}

// The window's size, placement and look as a borderless pop-up of the setup.
void expect_setup_popup(HWND w, int base_width, int base_height) {
    const unsigned dpi = ::GetDpiForWindow(w);
    RECT r{};
    ::GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, scaled(base_width, dpi));
    EXPECT_EQ(r.bottom - r.top, scaled(base_height, dpi));
    EXPECT_EQ(client_size(w), (Size{r.right - r.left, r.bottom - r.top}));
    MONITORINFO m{};
    m.cbSize = sizeof m;
    ::GetMonitorInfoW(::MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &m);
    EXPECT_LE(std::abs((r.left + r.right) - (m.rcWork.left + m.rcWork.right)), 1);
    EXPECT_LE(std::abs((r.top + r.bottom) - (m.rcWork.top + m.rcWork.bottom)), 1);
    const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
    EXPECT_TRUE(::GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_TRUE(::IsWindowVisible(w));
    wchar_t title[64] = {};
    ::GetWindowTextW(w, title, 64);
    EXPECT_STREQ(title, L"Kestrove setup");
}

// Registers the class first with a procedure that refuses every window, so that
// the setup window of that class cannot be made. False when the class was there.
LRESULT CALLBACK refuse_window(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) return FALSE;
    return ::DefWindowProcW(w, message, wparam, lparam);
}
bool make_class_refuse_windows(const wchar_t* class_name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = refuse_window;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    return ::RegisterClassExW(&wc) != 0;
}

// --- the choices page ---

struct Script {
    bool repair;
    // Sends the user's actions to the page; the layout is that of the window.
    std::function<void(HWND, const ChoicesLayout&)> act;
    std::optional<Choices> expected;
};

void send_click(HWND w, POINT p) {
    ::SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(p));
    ::SendMessageW(w, WM_LBUTTONUP, 0, at(p));
}
void send_key(HWND w, WPARAM key) { ::SendMessageW(w, WM_KEYDOWN, key, 0); }

TEST(ChoicesWindow, AnswersKeysClicksAndTheSystemClose) {
    // The window is found by its class among all of the session's: no other test may show one meanwhile.
    const test::SessionLock lock;
    const Script scripts[] = {
        {false, [](HWND w, const ChoicesLayout&) { send_key(w, VK_RETURN); }, USUAL_CHOICES},
        {false, [](HWND w, const ChoicesLayout&) { send_key(w, VK_ESCAPE); }, std::nullopt},
        {false, [](HWND w, const ChoicesLayout&) { ::SendMessageW(w, WM_CLOSE, 0, 0); }, std::nullopt},
        {false, [](HWND w, const ChoicesLayout& l) { send_click(w, middle(l.cancel)); }, std::nullopt},
        {false,
         [](HWND w, const ChoicesLayout& l) {
             send_click(w, {l.labels[1].left + 5, l.labels[1].top + 5});  // a label
             send_click(w, middle(l.boxes[2]));                          // a box
             send_key(w, 'A');                                            // other keys do nothing
             send_click(w, middle(l.primary));
         },
         Choices{true, false, true, true}},
        {false,
         [](HWND w, const ChoicesLayout& l) {
             send_click(w, {l.rows[3].right - 2, l.rows[3].bottom - 1});  // the empty right end of the row
             send_click(w, {l.rows[0].left - 1, l.rows[0].top + 5});      // the margin beside it
             send_click(w, {l.rows[0].left + 5, l.rows[0].top - 1});      // just above the rows
             send_click(w, {l.rows[3].left + 5, l.rows[3].bottom});       // just below them
             send_click(w, {l.cancel.right + 3, l.cancel.top + 5});       // between the buttons
             send_key(w, VK_RETURN);
         },
         Choices{true, true, false, false}},
        {false,
         [](HWND w, const ChoicesLayout& l) {
             // Pressed in a row, released outside: only the release counts.
             ::SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(middle(l.rows[0])));
             ::SendMessageW(w, WM_LBUTTONUP, 0, at({l.rows[0].left - 3, l.rows[0].top + 3}));
             // Pressed outside, released on a row: it toggles.
             ::SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at({3, 3}));
             ::SendMessageW(w, WM_LBUTTONUP, 0, at(middle(l.rows[2])));
             send_key(w, VK_RETURN);
         },
         Choices{true, true, true, true}},
        {true, [](HWND w, const ChoicesLayout& l) { send_click(w, middle(l.primary)); }, USUAL_CHOICES},
        // The keyboard: the focus starts on the first row.
        {false,
         [](HWND w, const ChoicesLayout&) {
             send_key(w, VK_SPACE);  // row 0
             send_key(w, VK_TAB);
             send_key(w, VK_DOWN);
             send_key(w, VK_SPACE);  // row 2
             send_key(w, VK_RETURN);
         },
         Choices{false, true, true, true}},
        {false,
         [](HWND w, const ChoicesLayout&) {
             for (int i = 0; i < 4; ++i) send_key(w, VK_TAB);  // past the rows onto Cancel, drawn first
             send_key(w, VK_RETURN);
         },
         std::nullopt},
    };
    for (const Script& s : scripts) {
        auto driver = std::async(std::launch::async, [&s] {
            const HWND w = wait_for_window(L"KestroveSetupChoices");
            if (w == nullptr) return false;
            const Size size = client_size(w);
            s.act(w, choices_layout(size.width, size.height, ::GetDpiForWindow(w)));
            // Whatever the script left undecided ends here, so the page never hangs the test.
            if (::IsWindow(w)) ::PostMessageW(w, WM_CLOSE, 0, 0);
            return true;
        });
        const auto result = show_choices_page(s.repair);
        ASSERT_TRUE(driver.get()) << "the page did not appear";
        ASSERT_EQ(result.has_value(), s.expected.has_value());
        if (result) EXPECT_EQ(choices_text(*result), choices_text(*s.expected));
    }
}

TEST(ChoicesWindow, IsACentredPopupDraggableOutsideItsElements) {
    // The window is found by its class among all of the session's: no other test may show one meanwhile.
    const test::SessionLock lock;
    auto driver = std::async(std::launch::async, [] {
        const HWND w = wait_for_window(L"KestroveSetupChoices");
        if (w == nullptr) return false;
        expect_setup_popup(w, 440, 318);
        const Size size = client_size(w);
        const ChoicesLayout l = choices_layout(size.width, size.height, ::GetDpiForWindow(w));
        EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, on_screen(w, middle(l.rows[1]))), HTCLIENT);
        EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, on_screen(w, middle(l.primary))), HTCLIENT);
        EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, on_screen(w, middle(l.cancel))), HTCLIENT);
        EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, on_screen(w, middle(l.title))), HTCAPTION);
        EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, on_screen(w, {2, size.height - 2})), HTCAPTION);
        EXPECT_EQ(::SendMessageW(w, WM_ERASEBKGND, 0, 0), 1);
        send_key(w, VK_ESCAPE);
        return true;
    });
    EXPECT_FALSE(show_choices_page(false).has_value());
    EXPECT_TRUE(driver.get());
}

TEST(ChoicesWindow, HandsReadersItsObjectForTheClientIdHoweverItIsWidened) {
    // The window is found by its class among all of the session's: no other test may show one meanwhile.
    const test::SessionLock lock;
    auto driver = std::async(std::launch::async, [] {
        const HWND w = wait_for_window(L"KestroveSetupChoices");
        if (w == nullptr) return false;
        // OBJID_CLIENT (-4) as a sign-extended and as a zero-extended 32-bit value.
        EXPECT_NE(::SendMessageW(w, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT)), 0);
        EXPECT_NE(::SendMessageW(w, WM_GETOBJECT, 0, static_cast<LPARAM>(static_cast<DWORD>(OBJID_CLIENT))), 0);
        // Other objects are the system's.
        EXPECT_EQ(::SendMessageW(w, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_VSCROLL)), 0);
        send_key(w, VK_ESCAPE);
        return true;
    });
    EXPECT_FALSE(show_choices_page(false).has_value());
    EXPECT_TRUE(driver.get());
}

TEST(ChoicesWindow, UsualChoicesAtOnceWhenTheWindowCannotBeMade) {
    if (!make_class_refuse_windows(L"KestroveSetupChoices")) GTEST_SKIP() << "the class is already registered";
    const auto result = show_choices_page(true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(choices_text(*result), choices_text(USUAL_CHOICES));
}

// --- the progress window ---

std::wstring thread_description(DWORD thread_id) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto* get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr) return L"(no descriptions here)";
    const KernelHandle thread(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread_id));
    if (!thread) return {};
    LocalMemory text;
    std::wstring name;
    if (SUCCEEDED(get(thread.get(), reinterpret_cast<PWSTR*>(text.addressof()))) && text) {
        name = static_cast<const wchar_t*>(text.get());
    }
    return name;
}

int log_count(const std::string& message) {
    const std::string text = test::read_text(log_path());
    int n = 0;
    for (std::size_t i = text.find("] " + message + "\n"); i != std::string::npos; i = text.find("] " + message + "\n", i + 1)) ++n;
    return n;
}

TEST(ProgressWindow, FollowsCancelsByPhaseAndClosesOnRequest) {
    // The window is found by its class among all of the session's: no other test may show one meanwhile.
    const test::SessionLock lock;
    test::TempRoot root("progress");
    open_log(root.path());
    ProgressState progress;
    write_phase(progress, SetupPhase::Installing);

    ProgressWindow window = open_progress_window(progress);
    ASSERT_TRUE(window.running());
    const HWND w = wait_for_window(L"KestroveSetupWindow");
    ASSERT_NE(w, nullptr);
    expect_setup_popup(w, 440, 184);
    const DWORD thread = ::GetWindowThreadProcessId(w, nullptr);
    EXPECT_NE(thread, ::GetCurrentThreadId());
    const std::wstring name = thread_description(thread);
    if (name != L"(no descriptions here)") EXPECT_EQ(from_wide(name), "setup-window");

    const Size size = client_size(w);
    const ProgressLayout l = progress_layout(size.width, size.height, ::GetDpiForWindow(w));
    EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, on_screen(w, middle(l.cancel))), HTCLIENT);
    EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, on_screen(w, middle(l.track))), HTCAPTION);

    // Too late to cancel: Escape, the button, Space and Enter on the focused button
    // and the system's close do nothing.
    ::SendMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
    ::SendMessageW(w, WM_KEYDOWN, VK_SPACE, 0);
    ::SendMessageW(w, WM_KEYDOWN, VK_RETURN, 0);
    ::SendMessageW(w, WM_LBUTTONUP, 0, at(middle(l.cancel)));
    ::SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(progress.cancel_requested.load());
    EXPECT_TRUE(::IsWindow(w));

    // Downloading: a click beside the button does nothing; then every way of
    // cancelling asks the download to stop, and the line is written once.
    write_phase(progress, SetupPhase::Downloading);
    ::SendMessageW(w, WM_LBUTTONUP, 0, at({l.cancel.left - 1, l.cancel.top}));
    EXPECT_FALSE(progress.cancel_requested.load());
    ::SendMessageW(w, WM_KEYDOWN, VK_SPACE, 0);  // Cancel has the focus
    EXPECT_TRUE(progress.cancel_requested.load());
    ::SendMessageW(w, WM_LBUTTONUP, 0, at(middle(l.cancel)));
    ::SendMessageW(w, WM_KEYDOWN, VK_RETURN, 0);
    ::SendMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
    ::SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(w));
    EXPECT_EQ(log_count("setup cancelled while downloading; what arrived is kept"), 1);

    close_progress_window(std::move(window));
    EXPECT_FALSE(::IsWindow(w));
}

TEST(ProgressWindow, DroppingTheHandleClosesTheWindow) {
    // The window is found by its class among all of the session's: no other test may show one meanwhile.
    const test::SessionLock lock;
    HWND w = nullptr;
    ProgressState progress;
    {
        ProgressWindow window = open_progress_window(progress);
        w = wait_for_window(L"KestroveSetupWindow");
        ASSERT_NE(w, nullptr);
        // Moving the handle moves the thread; the moved-from handle is empty.
        ProgressWindow second;
        second = std::move(window);
        EXPECT_FALSE(window.running());
        EXPECT_TRUE(second.running());
    }
    EXPECT_FALSE(::IsWindow(w));
}

TEST(ProgressWindow, LogsAndGoesOnWhenTheWindowCannotBeMade) {
    if (!make_class_refuse_windows(L"KestroveSetupWindow")) GTEST_SKIP() << "the class is already registered";
    test::TempRoot root("progress-refused");
    open_log(root.path());
    ProgressState progress;
    ProgressWindow window = open_progress_window(progress);
    close_progress_window(std::move(window));
    EXPECT_EQ(log_count("the setup window could not be made; installing without it"), 1);
}

}  // namespace
}  // namespace kestrove
