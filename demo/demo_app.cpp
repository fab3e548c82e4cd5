// The demo app: a small stand-in for the Kestrove app that follows the launcher's
// protocol. It shows a window naming its version (the name of its release folder),
// reports up once the window is on screen, and then:
//  - when {root}\demo-check appears (the user's "check for updates"), asks its
//    launcher for an update (the server in KESTROVE_DEMO_SERVER, if set) and stages
//    it with a progress bar in its window, then exits with 75 to be restarted into it;
//  - when {root}\demo-stop exists, or the window is closed, exits with 0.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "kestrove_app_updates.hpp"

namespace {

namespace fs = std::filesystem;

std::wstring variable(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

fs::path own_folder() {
    wchar_t buffer[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, n)).parent_path();
}

constexpr UINT STAGED_MESSAGE = WM_APP + 1;  // the update waits: restart into it

struct Demo {
    fs::path root;
    std::wstring title;
    std::wstring detail;
    int exit_code = 0;
    // The update's progress, written by the worker, painted by the window.
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> working{false};
    kestrove_app::UpdateQuestion stage;
    std::thread worker;
};
Demo g_demo;

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The user's "check for updates": asks the launcher, stages what it offers, and tells
// the window. Shown texts are set before the window is asked to paint them.
void check_and_stage(HWND window) {
    kestrove_app::Options options;
    options.server = std::string(std::getenv("KESTROVE_DEMO_SERVER") ? std::getenv("KESTROVE_DEMO_SERVER") : "");
    options.now = true;
    const kestrove_app::Answer found = kestrove_app::check_update(options);
    if (found.result != "available") {
        g_demo.detail = L"no update: " + widen(found.result + " " + found.field("message"));
        ::InvalidateRect(window, nullptr, TRUE);
        g_demo.working = false;
        return;
    }
    g_demo.detail = L"fetching " + widen(found.field("version")) + L": " + widen(found.field("fetch_bytes")) + L" bytes" +
                    (found.flag("by_difference") ? L" by difference" : L"");
    ::InvalidateRect(window, nullptr, TRUE);
    const kestrove_app::Answer staged =
        g_demo.stage.run(kestrove_app::Question::Stage, options, [window](std::uint64_t got, std::uint64_t total) {
            g_demo.received = got;
            g_demo.total = total;
            ::InvalidateRect(window, nullptr, FALSE);
        });
    if (staged.result == "staged") {
        ::PostMessageW(window, STAGED_MESSAGE, 0, 0);
    } else {
        g_demo.detail = L"update not staged: " + widen(staged.result + " " + staged.field("message"));
        ::InvalidateRect(window, nullptr, TRUE);
        g_demo.working = false;
    }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER: {
            std::error_code ec;
            if (fs::exists(g_demo.root / "demo-stop", ec)) {
                ::DestroyWindow(window);
            } else if (!g_demo.working && fs::remove(g_demo.root / "demo-check", ec)) {
                g_demo.working = true;
                g_demo.detail = L"checking for updates";
                ::InvalidateRect(window, nullptr, TRUE);
                if (g_demo.worker.joinable()) g_demo.worker.join();
                g_demo.worker = std::thread(check_and_stage, window);
            }
            return 0;
        }
        case STAGED_MESSAGE:
            g_demo.exit_code = kestrove_app::RESTART_EXIT_CODE;
            ::DestroyWindow(window);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(window, &ps);
            RECT r;
            ::GetClientRect(window, &r);
            HBRUSH background = ::CreateSolidBrush(RGB(31, 26, 23));
            ::FillRect(dc, &r, background);
            ::DeleteObject(background);
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, RGB(255, 122, 89));
            RECT top = r;
            top.bottom = r.bottom / 2;
            ::DrawTextW(dc, g_demo.title.c_str(), -1, &top, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
            ::SetTextColor(dc, RGB(245, 238, 233));
            RECT bottom = r;
            bottom.top = r.bottom / 2 + 8;
            ::DrawTextW(dc, g_demo.detail.c_str(), -1, &bottom, DT_CENTER | DT_TOP | DT_SINGLELINE);
            if (const std::uint64_t total = g_demo.total.load()) {
                // The stage's progress: a track and its fill.
                RECT track{r.right / 8, r.bottom * 3 / 4, r.right * 7 / 8, r.bottom * 3 / 4 + 10};
                HBRUSH dim = ::CreateSolidBrush(RGB(70, 60, 55));
                ::FillRect(dc, &track, dim);
                ::DeleteObject(dim);
                RECT fill = track;
                fill.right = track.left + static_cast<LONG>((track.right - track.left) *
                                                            (static_cast<double>(g_demo.received.load()) / static_cast<double>(total)));
                HBRUSH bright = ::CreateSolidBrush(RGB(255, 122, 89));
                ::FillRect(dc, &fill, bright);
                ::DeleteObject(bright);
            }
            ::EndPaint(window, &ps);
            return 0;
        }
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int wmain() {
    g_demo.root = variable(kestrove_app::INSTALL_ROOT_VARIABLE);
    const std::wstring folder = own_folder().filename().wstring();
    const std::wstring version = folder.rfind(L"app-", 0) == 0 ? folder.substr(4) : folder;
    g_demo.title = L"Kestrove " + version + L" is running";
    const std::wstring rolled = variable(kestrove_app::ROLLED_BACK_VARIABLE);
    const std::wstring failed = variable(kestrove_app::UPDATE_FAILED_VARIABLE);
    g_demo.detail = !failed.empty() ? L"update not installed: " + failed
                    : !rolled.empty() ? L"rolled back from " + rolled
                                      : L"started by the Kestrove launcher";

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"KestroveDemoApp";
    ::RegisterClassExW(&wc);
    HWND window = ::CreateWindowExW(0, wc.lpszClassName, g_demo.title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                                    100, 480, 240, nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return 1;
    ::UpdateWindow(window);
    kestrove_app::report_up();
    ::SetTimer(window, 1, 300, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    g_demo.stage.cancel();  // a stage still under way stops, and keeps what it fetched
    if (g_demo.worker.joinable()) g_demo.worker.join();
    return g_demo.exit_code;
}
