#pragma once
// WinHTTP handles (session, connection, request) for UniqueHandle. Windows-only.

#include <windows.h>
#include <winhttp.h>

#include "base/unique_handle.hpp"

namespace kestrove {

// Any HINTERNET from WinHTTP: null when absent.
using InternetHandle = UniqueHandle<HINTERNET, &::WinHttpCloseHandle>;

}  // namespace kestrove
