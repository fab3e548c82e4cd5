#pragma once
// Descriptions of the errors that WinHTTP calls report.

#include <string>

#include "net/net_error.hpp"

namespace kestrove {

// "{description} (os error {code})" for a Win32 or WinHTTP error code. WinHTTP's own
// codes (12000 to 12999) are described from winhttp.dll's message table (or, where it
// has none, with WinHTTP's wording for the commonest of them), the others as
// os_error_text does. The text never contains a URL.
std::string winhttp_error_text(unsigned long code);

// A failed WinHTTP call's error: of the given kind (TimedOut instead for a timeout,
// WinHTTP's own or the socket's), with the code and its winhttp_error_text.
NetError winhttp_error(NetError::Kind kind, unsigned long code);

// winhttp_error of the calling thread's last error.
NetError last_winhttp_error(NetError::Kind kind);

}  // namespace kestrove
