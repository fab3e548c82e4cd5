#include "choices/choices_page.hpp"

#include <windows.h>

#include "choices/choices_accessible.hpp"
#include "choices/choices_layout.hpp"
#include "choices/choices_paint.hpp"
#include "choices/choices_state.hpp"
#include "choices/choices_texts.hpp"
#include "ui/popup_window.hpp"
#include "ui/setup_palette.hpp"
#include "ui/window_accessible.hpp"
#include "win/com_apartment.hpp"

namespace kestrove {
namespace {

// Posted to press a button (wParam: its element index) outside of the call that
// asked for it (a reader's default action), so the window is never destroyed
// inside that call.
constexpr UINT PRESS_MESSAGE = WM_APP + 1;

ChoicesLayout layout_of(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return choices_layout(client.right - client.left, client.bottom - client.top, ::GetDpiForWindow(window));
}

std::optional<unsigned> hit_of(HWND window, POINT p) { return choices_hit(layout_of(window), p.x, p.y); }

// The page key of a WM_KEYDOWN; none for keys the page leaves to the default
// handling, and for Space held down (it toggles once per press).
std::optional<PageKey> page_key(WPARAM key, LPARAM flags) {
    switch (key) {
    case VK_TAB:
        return ::GetKeyState(VK_SHIFT) < 0 ? PageKey::ShiftTab : PageKey::Tab;
    case VK_UP:
        return PageKey::Up;
    case VK_DOWN:
        return PageKey::Down;
    case VK_SPACE:
        if (flags & (LPARAM{1} << 30)) return std::nullopt;  // a repeat
        return PageKey::Space;
    case VK_RETURN:
        return PageKey::Enter;
    case VK_ESCAPE:
        return PageKey::Escape;
    default:
        return std::nullopt;
    }
}

// One page window: its page state, kept with the window, and what readers see of it.
class ChoicesWindow final : public AccessibleContent {
public:
    explicit ChoicesWindow(bool repair) { page.repair = repair; }

    ChoicesPage page;
    HWND window = nullptr;
    WindowAccessible accessible{*this};
    bool tracking_client = false;      // a WM_MOUSELEAVE is on its way
    bool tracking_non_client = false;  // a WM_NCMOUSELEAVE is on its way

    // Runs a change of the page, then tells readers what it changed and repaints or
    // closes as the change says.
    template <class Change>
    void apply(Change change) {
        const ChoicesPage before = page;
        const PageStep step = change(page);
        if (step == PageStep::Close) {
            ::DestroyWindow(window);
            return;
        }
        for (unsigned i = 0; i < page.values.size(); ++i) {
            if (page.values[i] != before.values[i]) notify_element(window, EVENT_OBJECT_STATECHANGE, i);
        }
        if (page.focus_index != before.focus_index && ::GetFocus() == window) {
            notify_element(window, EVENT_OBJECT_FOCUS, page.focus_index);
        }
        if (step == PageStep::Repaint) ::InvalidateRect(window, nullptr, FALSE);
    }

    // Moves the hover to the element hit (none: no element), repainting when it changed.
    void hover(std::optional<unsigned> hit) {
        if (hover_at(page, hit)) ::InvalidateRect(window, nullptr, FALSE);
    }

    // After the pointer left the client or the non-client area: the hover follows
    // where the pointer is now (the leave may come after the move into the other area).
    void hover_where_the_pointer_is() {
        const auto p = pointer_in(window);
        hover(p ? hit_of(window, *p) : std::nullopt);
    }

    std::wstring accessible_name() const override { return page_title(page.repair); }
    std::vector<AccessibleElement> accessible_elements() const override {
        return choices_elements(page, layout_of(window));
    }
    std::optional<unsigned> accessible_focus() const override { return page.focus_index; }
    bool accessible_action(unsigned index) override {
        if (index < page.values.size()) {
            apply([index](ChoicesPage& p) {
                p.values[index] = !p.values[index];
                return PageStep::Repaint;
            });
            return true;
        }
        if (index == PRIMARY_BUTTON || index == CANCEL_BUTTON) {
            return ::PostMessageW(window, PRESS_MESSAGE, index, 0) != FALSE;
        }
        return false;
    }
};

LRESULT CALLBACK choices_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    ChoicesWindow* w = popup_state<ChoicesWindow>(window, message, lparam);
    if (w == nullptr) return popup_default(window, message, wparam, lparam);
    switch (message) {
    case WM_NCCREATE:
        w->window = window;
        break;
    case WM_MOUSEMOVE:
        if (!w->tracking_client) w->tracking_client = track_pointer_leaving(window, WindowArea::Client);
        w->hover(hit_of(window, client_point(lparam)));
        return 0;
    case WM_NCMOUSEMOVE:
        // Every point outside the elements is caption: the pointer is over none.
        if (!w->tracking_non_client) w->tracking_non_client = track_pointer_leaving(window, WindowArea::NonClient);
        w->hover(std::nullopt);
        break;
    case WM_MOUSELEAVE:
        w->tracking_client = false;
        w->hover_where_the_pointer_is();
        return 0;
    case WM_NCMOUSELEAVE:
        w->tracking_non_client = false;
        w->hover_where_the_pointer_is();
        return 0;
    case WM_LBUTTONUP: {
        const auto hit = hit_of(window, client_point(lparam));
        w->apply([hit](ChoicesPage& p) { return release_at(p, hit); });
        return 0;
    }
    case PRESS_MESSAGE:
        w->apply([wparam](ChoicesPage& p) { return release_at(p, static_cast<unsigned>(wparam)); });
        return 0;
    case WM_NCHITTEST:
        return hit_of(window, client_point_from_screen(window, lparam)) ? HTCLIENT : HTCAPTION;
    case WM_KEYDOWN:
        if (const auto key = page_key(wparam, lparam)) {
            w->apply([key](ChoicesPage& p) { return key_at(p, *key); });
            return 0;
        }
        break;
    case WM_SETFOCUS:
        notify_element(window, EVENT_OBJECT_FOCUS, w->page.focus_index);
        break;
    case WM_CLOSE:
        cancel(w->page);
        ::DestroyWindow(window);
        return 0;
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
            paint_choices(dc, width, height, ::GetDpiForWindow(w->window), w->page, current_colours());
        });
        return 0;
    default:
        break;
    }
    return popup_default(window, message, wparam, lparam);
}

}  // namespace

std::optional<Choices> show_choices_page(bool repair) {
    const ComApartment com;  // readers' calls come through COM to this thread
    ChoicesWindow state(repair);
    const HWND window = make_popup_window({L"KestroveSetupChoices", 440, 318, choices_procedure}, &state);
    if (window == nullptr) return USUAL_CHOICES;
    run_message_loop();
    return page_choices(state.page);
}

}  // namespace kestrove
