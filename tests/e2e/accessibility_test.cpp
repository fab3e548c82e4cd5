// The setup windows read from another process as a screen reader reads them: the
// window's client object from AccessibleObjectFromWindow, its children from
// AccessibleChildren, their default actions, and the events the window raises.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleacc.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.hpp"
#include "temp_root.hpp"
#include "ui/window_accessible.hpp"
#include "wait_until.hpp"
#include "win/com_apartment.hpp"
#include "win/com_ptr.hpp"

namespace kestrove {
namespace {

using namespace std::chrono_literals;

// The shown top-level window of the class that the process made; null when none
// came within 20 seconds.
HWND window_of(DWORD process_id, const wchar_t* class_name) {
    HWND shown = nullptr;
    test::wait_until(
        [&] {
            for (HWND found = nullptr; (found = ::FindWindowExW(nullptr, found, class_name, nullptr)) != nullptr;) {
                DWORD pid = 0;
                ::GetWindowThreadProcessId(found, &pid);
                if (pid == process_id && ::IsWindowVisible(found)) {
                    shown = found;
                    return true;
                }
            }
            return false;
        },
        20s);
    return shown;
}

VARIANT child_id(long id) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::wstring take(BSTR text) {
    std::wstring s = text != nullptr ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return s;
}

struct Read {
    long role = 0;
    std::wstring name;
    std::wstring value;
    long state = 0;
    std::wstring action;
};

// One element (or the client itself, id 0) as a reader reads it.
Read read(IAccessible* object, long id) {
    Read r;
    const VARIANT child = child_id(id);
    VARIANT v;
    if (SUCCEEDED(object->get_accRole(child, &v)) && v.vt == VT_I4) r.role = v.lVal;
    if (SUCCEEDED(object->get_accState(child, &v)) && v.vt == VT_I4) r.state = v.lVal;
    BSTR text = nullptr;
    if (SUCCEEDED(object->get_accName(child, &text))) r.name = take(text);
    text = nullptr;
    if (SUCCEEDED(object->get_accValue(child, &text))) r.value = take(text);
    text = nullptr;
    if (SUCCEEDED(object->get_accDefaultAction(child, &text))) r.action = take(text);
    return r;
}

// The children's ids through AccessibleChildren: simple elements come as numbers.
std::vector<long> children_of(IAccessible* object) {
    long count = 0;
    if (FAILED(object->get_accChildCount(&count)) || count <= 0) return {};
    std::vector<VARIANT> children(static_cast<std::size_t>(count));
    long obtained = 0;
    if (FAILED(::AccessibleChildren(object, 0, count, children.data(), &obtained))) return {};
    std::vector<long> ids;
    for (long i = 0; i < obtained; ++i) {
        ids.push_back(children[i].vt == VT_I4 ? children[i].lVal : -1);
        ::VariantClear(&children[i]);
    }
    return ids;
}

ComPtr<IAccessible> client_object(HWND window) {
    IAccessible* raw = nullptr;
    const HRESULT hr = ::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                    reinterpret_cast<void**>(&raw));
    EXPECT_EQ(hr, S_OK);
    return ComPtr<IAccessible>(SUCCEEDED(hr) ? raw : nullptr);
}

// The object events the window raised (out of context: delivered through this
// thread's message queue while it waits).
struct Event {
    DWORD event;
    HWND window;
    long object;
    long child;
};
std::vector<Event> events;  // this thread's hook only

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
    events.push_back({event, window, object, child});
}

class EventHook {
public:
    explicit EventHook(DWORD process_id)
        : hook_(::SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, on_event, process_id, 0,
                                  WINEVENT_OUTOFCONTEXT)) {
        events.clear();
    }
    ~EventHook() {
        if (hook_ != nullptr) ::UnhookWinEvent(hook_);
    }
    bool valid() const { return hook_ != nullptr; }

    // Waits (pumping messages) up to 10 seconds for the event on the element;
    // whether it came.
    bool wait_for(DWORD event, HWND window, long child) const {
        for (int i = 0; i < 1000; ++i) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            for (const Event& e : events) {
                if (e.event == event && e.window == window && e.object == OBJID_CLIENT && e.child == child) return true;
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return false;
    }

private:
    HWINEVENTHOOK hook_;
};

// Ends the shown program when the test stops early, so that no window of it is left
// on the display for the tests after it.
class EndsProgram {
public:
    explicit EndsProgram(const KernelHandle& process) : process_(process) {}
    EndsProgram(const EndsProgram&) = delete;
    EndsProgram& operator=(const EndsProgram&) = delete;
    ~EndsProgram() {
        if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.get(), 1);
            ::WaitForSingleObject(process_.get(), 5000);
        }
    }

private:
    const KernelHandle& process_;
};

std::string read_answer(const std::filesystem::path& file) {
    std::string text = test::read_text(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(Accessibility, ChoicesPageIsReadAndDrivenFromAnotherProcess) {
    const ComApartment com;
    test::TempRoot root("choices-reader");
    const auto answer = root / "answer";
    const KernelHandle page = test::start_program(test::programs_dir() / "show_choices.exe", {answer.string()});
    ASSERT_TRUE(page);
    const EndsProgram ends_page(page);
    const HWND window = window_of(::GetProcessId(page.get()), L"KestroveSetupChoices");
    ASSERT_NE(window, nullptr);
    const EventHook hook(::GetProcessId(page.get()));
    ASSERT_TRUE(hook.valid());

    const ComPtr<IAccessible> client = client_object(window);
    ASSERT_TRUE(client);
    const Read self = read(client.get(), CHILDID_SELF);
    EXPECT_EQ(self.role, ROLE_SYSTEM_CLIENT);
    EXPECT_EQ(self.name, L"Install Kestrove");
    EXPECT_EQ(children_of(client.get()), (std::vector<long>{1, 2, 3, 4, 5, 6}));

    struct Expected {
        long role;
        const wchar_t* name;
        long state;  // without the focus
        const wchar_t* action;
    };
    const long box = STATE_SYSTEM_FOCUSABLE;
    const Expected expected[] = {
        {ROLE_SYSTEM_CHECKBUTTON, L"Add Kestrove to the Start menu", box | STATE_SYSTEM_CHECKED, L"Uncheck"},
        {ROLE_SYSTEM_CHECKBUTTON, L"Put a shortcut on the desktop", box | STATE_SYSTEM_CHECKED, L"Uncheck"},
        {ROLE_SYSTEM_CHECKBUTTON, L"Start Kestrove with Windows", box, L"Check"},
        {ROLE_SYSTEM_CHECKBUTTON, L"Open Kestrove when it is installed", box | STATE_SYSTEM_CHECKED, L"Uncheck"},
        {ROLE_SYSTEM_PUSHBUTTON, L"Install", STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_DEFAULT, L"Press"},
        {ROLE_SYSTEM_PUSHBUTTON, L"Cancel", STATE_SYSTEM_FOCUSABLE, L"Press"},
    };
    for (long id = 1; id <= 6; ++id) {
        SCOPED_TRACE(id);
        const Read r = read(client.get(), id);
        const Expected& e = expected[id - 1];
        EXPECT_EQ(r.role, e.role);
        EXPECT_EQ(r.name, e.name);
        EXPECT_EQ(r.state & ~STATE_SYSTEM_FOCUSED, e.state);
        EXPECT_EQ(r.action, e.action);
        EXPECT_EQ(r.value, L"");
    }
    // The focus starts on the first row.
    VARIANT focus;
    ASSERT_EQ(client.get()->get_accFocus(&focus), S_OK);
    EXPECT_EQ(focus.vt, VT_I4);
    EXPECT_EQ(focus.lVal, 1);
    EXPECT_TRUE(read(client.get(), 1).state & STATE_SYSTEM_FOCUSED);
    EXPECT_FALSE(read(client.get(), 2).state & STATE_SYSTEM_FOCUSED);

    // Tab takes the focus as the elements are seen: the rows, Cancel (drawn on the left),
    // Install, and round to the first row; each move is told to readers.
    for (const long next : {2L, 3L, 4L, 6L, 5L, 1L}) {
        SCOPED_TRACE(next);
        events.clear();
        ASSERT_TRUE(::PostMessageW(window, WM_KEYDOWN, VK_TAB, 1));
        EXPECT_TRUE(hook.wait_for(EVENT_OBJECT_FOCUS, window, next));
        VARIANT now;
        ASSERT_EQ(client.get()->get_accFocus(&now), S_OK);
        EXPECT_EQ(now.vt, VT_I4);
        EXPECT_EQ(now.lVal, next);
    }

    // A reader unticks the desktop row: the window says its state changed.
    EXPECT_EQ(client.get()->accDoDefaultAction(child_id(2)), S_OK);
    EXPECT_TRUE(hook.wait_for(EVENT_OBJECT_STATECHANGE, window, 2));
    const Read desktop = read(client.get(), 2);
    EXPECT_FALSE(desktop.state & STATE_SYSTEM_CHECKED);
    EXPECT_EQ(desktop.action, L"Check");
    // Elements that do not exist are refused.
    EXPECT_EQ(client.get()->accDoDefaultAction(child_id(7)), E_INVALIDARG);

    // And presses Install: the page ends with the choices it shows. The page's program
    // ends right after it, and may be gone before the call's answer has left it: then
    // the call reports that the server went away, and the program's end and answer
    // alone show that the press took effect.
    const HRESULT pressed = client.get()->accDoDefaultAction(child_id(5));
    EXPECT_TRUE(pressed == S_OK || pressed == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
                pressed == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || pressed == RPC_E_DISCONNECTED)
        << std::hex << pressed;
    ASSERT_EQ(test::wait_for_exit(page, 20s), 0L);
    EXPECT_EQ(read_answer(answer),
              "Choices { start_menu: true, desktop: false, start_with_windows: false, open_when_done: true }");
}

TEST(Accessibility, ProgressWindowTellsItsStatusAndValueAsTheyChange) {
    const ComApartment com;
    test::TempRoot root("progress-reader");
    const KernelHandle shown = test::start_program(test::programs_dir() / "show_progress.exe",
                                                   {root.path().string(), "downloading", "12582912", "88080384"});
    ASSERT_TRUE(shown);
    const EndsProgram ends_shown(shown);
    const HWND window = window_of(::GetProcessId(shown.get()), L"KestroveSetupWindow");
    ASSERT_NE(window, nullptr);
    const EventHook hook(::GetProcessId(shown.get()));
    ASSERT_TRUE(hook.valid());

    const ComPtr<IAccessible> client = client_object(window);
    ASSERT_TRUE(client);
    EXPECT_EQ(read(client.get(), CHILDID_SELF).name, L"Installing Kestrove");
    EXPECT_EQ(children_of(client.get()), (std::vector<long>{1, 2, 3}));
    const Read status = read(client.get(), 1);
    EXPECT_EQ(status.role, ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(status.name, L"Downloading\u2026 12.0 of 84.0 MB");
    const Read bar = read(client.get(), 2);
    EXPECT_EQ(bar.role, ROLE_SYSTEM_PROGRESSBAR);
    EXPECT_EQ(bar.value, L"13%");  // 0.9 x 12 / 84
    const Read cancel = read(client.get(), 3);
    EXPECT_EQ(cancel.role, ROLE_SYSTEM_PUSHBUTTON);
    EXPECT_EQ(cancel.name, L"Cancel");
    EXPECT_EQ(cancel.action, L"Press");
    EXPECT_EQ(cancel.state & ~STATE_SYSTEM_FOCUSED, STATE_SYSTEM_FOCUSABLE);

    // Half of the package has arrived: the bar's value and the status line change,
    // and the window says so.
    test::write_text(root / "received.tmp", "44040192");
    std::filesystem::rename(root / "received.tmp", root / "received");
    EXPECT_TRUE(hook.wait_for(EVENT_OBJECT_VALUECHANGE, window, 2));
    EXPECT_TRUE(hook.wait_for(EVENT_OBJECT_NAMECHANGE, window, 1));
    EXPECT_EQ(read(client.get(), 2).value, L"45%");
    EXPECT_EQ(read(client.get(), 1).name, L"Downloading\u2026 42.0 of 84.0 MB");

    // Pressing Cancel asks the download to stop; the button then can do nothing.
    EXPECT_EQ(client.get()->accDoDefaultAction(child_id(3)), S_OK);
    EXPECT_TRUE(hook.wait_for(EVENT_OBJECT_STATECHANGE, window, 3));
    EXPECT_TRUE(read(client.get(), 3).state & STATE_SYSTEM_UNAVAILABLE);
    EXPECT_EQ(read(client.get(), 1).name, L"Cancelling\u2026");

    test::write_text(root / "close", "");
    ASSERT_EQ(test::wait_for_exit(shown, 20s), 0L);
    EXPECT_EQ(test::read_text(root / "result").substr(0, 22), "cancel_requested: true");
}

}  // namespace
}  // namespace kestrove
