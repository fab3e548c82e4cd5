#pragma once
// COM interface pointers as owned handles: Release() when the owner goes away.

#include <unknwn.h>

#include "base/unique_handle.hpp"

namespace kestrove {

// Every COM interface pointer is, by COM's binary rules, a pointer to an object whose
// table starts with IUnknown's methods; releasing through IUnknown therefore needs no
// complete type of Interface (an owner may name a class only declared so far).
template <class Interface>
void release_interface(Interface* p) {
    reinterpret_cast<IUnknown*>(p)->Release();
}
template <class Interface>
using ComPtr = UniqueHandle<Interface*, &release_interface<Interface>>;

// QueryInterface on an owned pointer: the other interface, owned, or an empty
// pointer with the failing HRESULT in *hr.
template <class Other, class Interface>
ComPtr<Other> query_interface(const ComPtr<Interface>& from, HRESULT* hr) {
    ComPtr<Other> other;
    *hr = from.get()->QueryInterface(__uuidof(Other), reinterpret_cast<void**>(other.addressof()));
    if (FAILED(*hr)) other.release();  // nothing was given on failure (the value is unspecified)
    return other;
}

}  // namespace kestrove
