#include "choices_page.hpp"

#include <windows.h>

#include "choices_layout.hpp"
#include "choices_paint.hpp"
#include "choices_state.hpp"
#include "popup_window.hpp"

namespace kestrove {
namespace {

// The page of this thread; the window procedure reaches it here.
thread_local ChoicesPage page;

ChoicesLayout layout_of(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return choices_layout(client.right - client.left, client.bottom - client.top, ::GetDpiForWindow(window));
}

std::optional<unsigned> hit_of(HWND window, POINT p) { return choices_hit(layout_of(window), p.x, p.y); }

LRESULT CALLBACK choices_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_MOUSEMOVE:
        if (hover_at(page, hit_of(window, client_point(lparam)))) ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_LBUTTONUP:
        switch (release_at(page, hit_of(window, client_point(lparam)))) {
        case PageStep::Repaint:
            ::InvalidateRect(window, nullptr, FALSE);
            break;
        case PageStep::Close:
            ::DestroyWindow(window);
            break;
        case PageStep::Nothing:
            break;
        }
        return 0;
    case WM_NCHITTEST:
        return hit_of(window, client_point_from_screen(window, lparam)) ? HTCLIENT : HTCAPTION;
    case WM_KEYDOWN:
        if (wparam == VK_RETURN) {
            accept(page);
            ::DestroyWindow(window);
            return 0;
        }
        if (wparam == VK_ESCAPE) {
            cancel(page);
            ::DestroyWindow(window);
            return 0;
        }
        break;
    case WM_CLOSE:
        cancel(page);
        ::DestroyWindow(window);
        return 0;
    case WM_PAINT:
        paint_buffered(window, [window](HDC dc, int width, int height) {
            paint_choices(dc, width, height, ::GetDpiForWindow(window), page);
        });
        return 0;
    default:
        break;
    }
    return popup_default(window, message, wparam, lparam);
}

}  // namespace

std::optional<Choices> show_choices_page(bool repair) {
    page = ChoicesPage{};
    page.repair = repair;
    const HWND window = make_popup_window({L"KestroveSetupChoices", 440, 318, choices_procedure});
    if (window == nullptr) return USUAL_CHOICES;
    run_message_loop();
    return page_choices(page);
}

}  // namespace kestrove
