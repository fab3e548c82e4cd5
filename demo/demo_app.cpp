// The demo app: a small stand-in for the Kestrove app that follows the launcher's
// protocol. It shows a window naming its version (the name of its release folder),
// creates the up file named by KS_UP_FILE once the window is on screen, and then:
//  - when a release waits in {root}\pending (put there as if the app had downloaded
//    it), moves it into {root}\packages and exits with 75 to be restarted into it;
//  - when {root}\demo-stop exists, or the window is closed, exits with 0.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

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

struct Demo {
    fs::path root;
    std::wstring title;
    std::wstring detail;
    int exit_code = 0;
};
Demo g_demo;

bool update_waiting() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_demo.root / "pending", ec)) {
        if (entry.path().extension() == L".json") return true;
    }
    return false;
}

void take_waiting_update() {
    std::error_code ec;
    fs::create_directories(g_demo.root / "packages", ec);
    // The package first, the envelope last: the launcher looks for the envelope.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& entry : fs::directory_iterator(g_demo.root / "pending", ec)) {
            const bool envelope = entry.path().extension() == L".json";
            if (envelope == (pass == 1)) fs::rename(entry.path(), g_demo.root / "packages" / entry.path().filename(), ec);
        }
    }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            if (update_waiting()) {
                take_waiting_update();
                g_demo.exit_code = 75;
                ::DestroyWindow(window);
            } else if (fs::exists(g_demo.root / "demo-stop")) {
                ::DestroyWindow(window);
            }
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
    g_demo.root = variable(L"KS_INSTALL_ROOT");
    const std::wstring folder = own_folder().filename().wstring();
    const std::wstring version = folder.rfind(L"app-", 0) == 0 ? folder.substr(4) : folder;
    g_demo.title = L"Kestrove " + version + L" is running";
    const std::wstring rolled = variable(L"KS_ROLLED_BACK");
    const std::wstring failed = variable(L"KS_UPDATE_FAILED");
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
    const std::wstring up = variable(L"KS_UP_FILE");
    if (!up.empty()) {
        HANDLE file = ::CreateFileW(up.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
    ::SetTimer(window, 1, 300, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return g_demo.exit_code;
}
