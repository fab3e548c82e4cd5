#pragma once
// Descriptions of the errors that WinHTTP calls report.

#include <string>

namespace kestrove {

// "{description} (os error {code})" for a Win32 or WinHTTP error code. WinHTTP's own
// codes (12000 to 12999) are described from winhttp.dll's message table (or, where it
// has none, with WinHTTP's wording for the commonest of them), the others as
// os_error_text does. The text never contains a URL.
std::string winhttp_error_text(unsigned long code);

// winhttp_error_text of the calling thread's last error.
std::string last_winhttp_error_text();

}  // namespace kestrove
