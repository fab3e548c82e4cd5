/*
 * Turns the code of a failed WinHTTP call into readable text and a typed error. last_winhttp_error
 * takes the thread's last error and hands it to winhttp_error, which settles the kind and asks
 * winhttp_error_text for the wording. That wording is sought in the system's message table first,
 * then in the built-in list, and last through os_error_text.
 */
#include "net/winhttp_error.hpp"

#include <windows.h>
#include <winhttp.h>

#include "base/text.hpp"
#include "system/os.hpp"
#include "system/win_system_message.hpp"

namespace kestrove {
namespace {

// WinHTTP's wording for its commonest errors, for systems whose winhttp.dll carries
// no message table (Wine's, for one).
const char* known_description(unsigned long code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
        case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was canceled";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was terminated abnormally";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
        case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "An error occurred in the secure channel support";
        default: return nullptr;
    }
}

}  // namespace

std::string winhttp_error_text(unsigned long code) {
    const HMODULE module = ::GetModuleHandleW(L"winhttp.dll");
    // Codes outside the range, such as 10060 (WSAETIMEDOUT), go straight to os_error_text.
    // GetModuleHandleW gives a borrowed handle, so nothing is freed here; it is null while the DLL
    // is not loaded.
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_BASE + 999 || module == nullptr) {
        return os_error_text(static_cast<int>(code));
    }
    std::string description = system_message(code, module);
    // Empty means the table gave no text: 12002 then reads "The operation timed out (os error
    // 12002)".
    if (description.empty()) {
        const char* known = known_description(code);
        if (known == nullptr) return os_error_text(static_cast<int>(code));
        description = known;
    }
    return description + " (os error " + std::to_string(code) + ")";
}

NetError winhttp_error(NetError::Kind kind, unsigned long code) {
    // Wine passes a timeout of the body on as the socket's (WSAETIMEDOUT).
    const bool timeout = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
    return NetError::of(timeout ? NetError::Kind::TimedOut : kind, winhttp_error_text(code), code);
}

// Call this straight after the failure, since another API call may overwrite the thread's last
// error.
NetError last_winhttp_error(NetError::Kind kind) { return winhttp_error(kind, ::GetLastError()); }

}  // namespace kestrove
