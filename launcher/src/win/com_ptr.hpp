#pragma once
// COM interface pointers as owned handles: Release() when the owner goes away.

#include <unknwn.h>

#include "unique_handle.hpp"

namespace kestrove {

template <class Interface>
struct ComPtrTraits {
    using type = Interface*;
    static type invalid() { return nullptr; }
    static void close(type p) { p->Release(); }
};
template <class Interface>
using ComPtr = UniqueHandle<ComPtrTraits<Interface>>;

// QueryInterface on an owned pointer: the other interface, owned, or an empty
// pointer with the failing HRESULT in *hr.
template <class Other, class Interface>
ComPtr<Other> query_interface(const ComPtr<Interface>& from, HRESULT* hr) {
    Other* other = nullptr;
    *hr = from.get()->QueryInterface(__uuidof(Other), reinterpret_cast<void**>(&other));
    return ComPtr<Other>(SUCCEEDED(*hr) ? other : nullptr);
}

}  // namespace kestrove
