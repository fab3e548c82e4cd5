#pragma once
// WinHTTP handles (session, connection, request) for UniqueHandle. Windows-only.

#include <windows.h>
#include <winhttp.h>

#include "unique_handle.hpp"

namespace kestrove {

// Any HINTERNET from WinHTTP: null when absent.
struct InternetHandleTraits {
    using type = HINTERNET;
    static type invalid() { return nullptr; }
    static void close(type h) { ::WinHttpCloseHandle(h); }
};
using InternetHandle = UniqueHandle<InternetHandleTraits>;

}  // namespace kestrove
