#pragma once
// What a self-drawn window shows to screen readers: its client area as one
// accessible object (IAccessible) with simple elements as children, handed out in
// answer to WM_GETOBJECT. Readers that speak UI Automation reach it through the
// system's proxy for such objects.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/drawing.hpp"
#include "win/com_ptr.hpp"

namespace kestrove {

// One element of a window as a reader sees it. Its child id is its index + 1.
struct AccessibleElement {
    long role = 0;                // ROLE_SYSTEM_...
    std::wstring name;
    std::wstring value;           // empty: none
    long state = 0;               // STATE_SYSTEM_... flags
    std::wstring default_action;  // empty: none
    Box box;                      // where it is, in client coordinates
};

// What the window tells. Every call comes on the window's own thread.
class AccessibleContent {
public:
    // The client area's name.
    virtual std::wstring accessible_name() const = 0;
    // The elements, in reading order.
    virtual std::vector<AccessibleElement> accessible_elements() const = 0;
    // The element with the keyboard focus while the window has it; none for the
    // client area itself.
    virtual std::optional<unsigned> accessible_focus() const = 0;
    // Does the element's default action; false when it has none.
    virtual bool accessible_action(unsigned index) = 0;

protected:
    ~AccessibleContent() = default;
};

class ClientAccessible;

// Owns the window's client-area object, made on the first request. The content
// must outlive this owner; when the owner goes (or disconnect is called) every
// reader still holding the object gets "disconnected" from then on.
class WindowAccessible {
public:
    explicit WindowAccessible(AccessibleContent& content);
    WindowAccessible(const WindowAccessible&) = delete;
    WindowAccessible& operator=(const WindowAccessible&) = delete;
    ~WindowAccessible();

    // Answers WM_GETOBJECT: for OBJID_CLIENT (compared as the 32-bit value it is,
    // however the sender widened it) the object, through LresultFromObject; none for
    // any other object id, which the caller leaves to the default handling.
    std::optional<LRESULT> answer(HWND window, WPARAM wparam, LPARAM lparam);

    // Cuts every reader off the content (call it when the window is destroyed).
    void disconnect();

private:
    AccessibleContent& content_;
    ComPtr<ClientAccessible> object_;
};

// Tells readers that something of the element (index) changed: EVENT_OBJECT_FOCUS,
// EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE.
void notify_element(HWND window, DWORD event, unsigned index);

}  // namespace kestrove
