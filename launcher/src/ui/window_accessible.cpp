/*
 * Presents a window's self-drawn content to accessibility clients. WindowAccessible builds one COM
 * object on the first OBJID_CLIENT request and hands the same one to later requests. Calls that
 * read an element by child id go through find, which checks the id and copies the element out of a
 * freshly fetched list, so no element data is kept between calls. The object borrows the content
 * through a raw pointer, and null there is what marks it as cut off. Readers may hold references
 * longer than the window lives, so disconnect has to clear that pointer before the owner drops its
 * own reference.
 */
#include "ui/window_accessible.hpp"

#include <oleacc.h>

#include <atomic>
#include <new>

namespace kestrove {

// COM objects are only ever deleted by their own Release, never through an interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The client area's IAccessible. Reference-counted; its methods run on the
// window's thread (COM brings readers' calls there). After disconnect every method
// answers RPC_E_DISCONNECTED.
class ClientAccessible final : public IAccessible {
public:
    ClientAccessible(HWND window, AccessibleContent& content) : window_(window), content_(&content) {}

    void disconnect() { content_ = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // The three interfaces form a single inheritance line, so one pointer serves them all, and
        // asking for IUnknown gives the same address each time, which COM takes as the object's
        // identity.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result of the decrement is kept in a local because references_ can't be read once
        // the object is deleted.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IDispatch: readers use the IAccessible methods directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = nullptr;
        if (content_ == nullptr) return RPC_E_DISCONNECTED;
        // The parent is the system's own object for the window frame; its failure codes pass
        // straight through to the reader.
        return ::AccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch),
                                            reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        if (count == nullptr) return E_POINTER;
        if (content_ == nullptr) return RPC_E_DISCONNECTED;
        *count = static_cast<long>(content_->accessible_elements().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        AccessibleElement element;
        // The id is checked even though no object is ever given, so that a bad id still gets
        // E_INVALIDARG instead of S_FALSE.
        const HRESULT hr = find(child, element);
        if (FAILED(hr)) return hr;
        return S_FALSE;  // the children are simple elements, not objects of their own
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        // The lambda may use content_ unchecked: text_of calls it only after find has succeeded,
        // which rules out null.
        return text_of(child, name, [this](const AccessibleElement* e) {
            return e != nullptr ? e->name : content_->accessible_name();
        });
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return text_of(child, value,
                       [](const AccessibleElement* e) { return e != nullptr ? e->value : std::wstring(); });
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        // Empty for every valid id, yet routed through text_of so that a bad id or a cut-off
        // object is still answered with an error.
        return text_of(child, text, [](const AccessibleElement*) { return std::wstring(); });
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr) return E_POINTER;
        ::VariantInit(role);
        AccessibleElement element;
        const HRESULT hr = find(child, element);
        if (FAILED(hr)) return hr;
        role->vt = VT_I4;
        // On S_FALSE find leaves element at its defaults, so the role must come from hr here, not
        // from element.role, which would be 0.
        role->lVal = hr == S_OK ? element.role : ROLE_SYSTEM_CLIENT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (state == nullptr) return E_POINTER;
        ::VariantInit(state);
        AccessibleElement element;
        const HRESULT hr = find(child, element);
        if (FAILED(hr)) return hr;
        state->vt = VT_I4;
        if (hr != S_OK) {
            // The client area counts as focused only when no element does, so the focus shows in
            // one place: with accessible_focus() at 2, child 3 carries the flag and child 0
            // doesn't.
            state->lVal = STATE_SYSTEM_FOCUSABLE | (has_focus() && !content_->accessible_focus() ? STATE_SYSTEM_FOCUSED : 0);
            return S_OK;
        }
        long flags = element.state;
        const auto focus = content_->accessible_focus();
        // The focus index starts at 0 and child ids at 1, so index 2 matches child 3. The flag is
        // added to whatever state the content gave.
        if (has_focus() && focus && static_cast<long>(*focus) + 1 == child.lVal) flags |= STATE_SYSTEM_FOCUSED;
        state->lVal = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return text_of(child, help, [](const AccessibleElement*) { return std::wstring(); });
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        // Either output may be null here and is then skipped, unlike the methods that answer
        // E_POINTER.
        if (file != nullptr) *file = nullptr;
        if (topic != nullptr) *topic = 0;
        return content_ == nullptr ? RPC_E_DISCONNECTED : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return text_of(child, shortcut, [](const AccessibleElement*) { return std::wstring(); });
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (focus == nullptr) return E_POINTER;
        ::VariantInit(focus);
        if (content_ == nullptr) return RPC_E_DISCONNECTED;
        // The result stays VT_EMPTY, as VariantInit left it, which tells the reader that the focus
        // is elsewhere.
        if (!has_focus()) return S_FALSE;
        const auto focused = content_->accessible_focus();
        focus->vt = VT_I4;
        // Must agree with get_accState: focus index 0 gives child 1, and no index gives the client
        // area.
        focus->lVal = focused ? static_cast<long>(*focused) + 1 : CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection == nullptr) return E_POINTER;
        ::VariantInit(selection);
        return content_ == nullptr ? RPC_E_DISCONNECTED : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return text_of(child, action,
                       [](const AccessibleElement* e) { return e != nullptr ? e->default_action : std::wstring(); });
    }
    HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT child) override {
        AccessibleElement element;
        const HRESULT hr = find(child, element);
        return FAILED(hr) ? hr : DISP_E_MEMBERNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
        *left = *top = *width = *height = 0;
        AccessibleElement element;
        const HRESULT hr = find(child, element);
        if (FAILED(hr)) return hr;
        Box box = element.box;
        // For the client area element.box was never filled, so the rectangle comes from the
        // window.
        if (hr != S_OK) {
            RECT client{};
            ::GetClientRect(window_, &client);
            box = {client.left, client.top, client.right, client.bottom};
        }
        // Only the corner needs converting, as the size is a difference: a box from (10, 20) to
        // (110, 50) in a client area starting at screen (300, 200) gives left 310, top 220, width
        // 100, height 30.
        POINT origin{box.left, box.top};
        ::ClientToScreen(window_, &origin);
        *left = origin.x;
        *top = origin.y;
        *width = box.right - box.left;
        *height = box.bottom - box.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        if (end == nullptr) return E_POINTER;
        ::VariantInit(end);
        AccessibleElement element;
        const HRESULT hr = find(start, element);
        if (FAILED(hr)) return hr;
        const long count = static_cast<long>(content_->accessible_elements().size());
        // 0 means nowhere to go; a direction not handled below leaves it so and ends as S_FALSE.
        long to = 0;
        if (hr != S_OK) {  // from the client area: only into its children
            if (direction == NAVDIR_FIRSTCHILD) to = 1;
            else if (direction == NAVDIR_LASTCHILD) to = count;
        } else if (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN || direction == NAVDIR_RIGHT) {
            // Movement follows the list order, not the boxes on screen, so down and right both
            // mean the next element.
            to = start.lVal + 1;
        } else if (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP || direction == NAVDIR_LEFT) {
            to = start.lVal - 1;
        }
        // No wrapping: with 3 elements, next from 3 gives 4 and previous from 1 gives 0, both
        // refused. With no elements, first child (1) and last child (0) are refused too.
        if (to < 1 || to > count) return S_FALSE;
        end->vt = VT_I4;
        end->lVal = to;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
        if (hit == nullptr) return E_POINTER;
        ::VariantInit(hit);
        if (content_ == nullptr) return RPC_E_DISCONNECTED;
        POINT p{x, y};
        ::ScreenToClient(window_, &p);
        RECT client{};
        ::GetClientRect(window_, &client);
        if (!::PtInRect(&client, p)) return S_FALSE;
        const auto elements = content_->accessible_elements();
        hit->vt = VT_I4;
        hit->lVal = CHILDID_SELF;
        // The first box that contains the point wins, so of overlapping elements the earlier in
        // the list is reported; a point between elements stays with the client area.
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (contains(elements[i].box, p.x, p.y)) {
                hit->lVal = static_cast<long>(i) + 1;
                break;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        AccessibleElement element;
        const HRESULT hr = find(child, element);
        if (FAILED(hr)) return hr;
        if (hr != S_OK) return DISP_E_MEMBERNOTFOUND;
        // find has limited the id to 1 up to the element count, so the subtraction can't go below
        // zero before the cast.
        return content_->accessible_action(static_cast<unsigned>(child.lVal - 1)) ? S_OK : DISP_E_MEMBERNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // Private, so that outside code can neither delete the object nor place it on the stack; it
    // ends through Release.
    ~ClientAccessible() = default;

    // GetFocus sees only the calling thread's focus, so this holds only on the window's thread.
    bool has_focus() const { return ::GetFocus() == window_; }

    // S_OK with the element for a child id, S_FALSE for the client area itself,
    // E_INVALIDARG for anything else, RPC_E_DISCONNECTED once cut off.
    HRESULT find(const VARIANT& child, AccessibleElement& element) const {
        // Tested before the id, so that after any result that isn't a failure the callers can use
        // content_ without a check.
        if (content_ == nullptr) return RPC_E_DISCONNECTED;
        if (child.vt != VT_I4) return E_INVALIDARG;
        if (child.lVal == CHILDID_SELF) return S_FALSE;
        const auto elements = content_->accessible_elements();
        if (child.lVal < 1 || static_cast<std::size_t>(child.lVal) > elements.size()) return E_INVALIDARG;
        // Copied, because the list is a local that ends with this call.
        element = elements[static_cast<std::size_t>(child.lVal) - 1];
        return S_OK;
    }

    // A text property: S_OK and a new string, or S_FALSE and null when it is empty.
    template <class Read>
    HRESULT text_of(const VARIANT& child, BSTR* out, Read read) const {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        AccessibleElement element;
        const HRESULT hr = find(child, element);
        if (FAILED(hr)) return hr;
        const std::wstring text = read(hr == S_OK ? &element : nullptr);
        if (text.empty()) return S_FALSE;
        *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        // Empty text was handled above, so null here means the allocation failed. On success the
        // string belongs to the caller.
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // Starts at 1 for the creator; object_ takes over that reference without an AddRef.
    std::atomic<ULONG> references_{1};
    HWND window_;
    AccessibleContent* content_;
};

#pragma GCC diagnostic pop

WindowAccessible::WindowAccessible(AccessibleContent& content) : content_(content) {}

WindowAccessible::~WindowAccessible() { disconnect(); }

std::optional<LRESULT> WindowAccessible::answer(HWND window, WPARAM wparam, LPARAM lparam) {
    // The id is a 32-bit value; a sender may pass it sign-extended or not.
    if (static_cast<LONG>(lparam) != OBJID_CLIENT) return std::nullopt;
    // The object keeps the window of this first request. A failed allocation leaves object_ empty,
    // so the next request tries again.
    if (!object_) object_.reset(new (std::nothrow) ClientAccessible(window, content_));
    if (!object_) return std::nullopt;
    return ::LresultFromObject(__uuidof(IAccessible), wparam, static_cast<IAccessible*>(object_.get()));
}

void WindowAccessible::disconnect() {
    // Makes a second call harmless, such as the destructor's after an explicit one. An answer
    // after this would build a new object on the same content.
    if (!object_) return;
    // Comes first because CoDisconnectObject cuts only remote connections; a pointer held inside
    // this process still reaches the object and must find content_ null.
    object_.get()->disconnect();
    ::CoDisconnectObject(static_cast<IAccessible*>(object_.get()), 0);
    object_.reset();
}

// Uses the same numbering as find, so a reader that asks back reaches the element meant: index 4
// is announced as child 5.
void notify_element(HWND window, DWORD event, unsigned index) {
    ::NotifyWinEvent(event, window, OBJID_CLIENT, static_cast<LONG>(index) + 1);
}

}  // namespace kestrove
