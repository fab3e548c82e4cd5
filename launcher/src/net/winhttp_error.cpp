#include "winhttp_error.hpp"

#include <windows.h>
#include <winhttp.h>

#include "os.hpp"
#include "text.hpp"

namespace kestrove {
namespace {

// WinHTTP's wording for its commonest errors, for systems whose winhttp.dll carries
// no message table (Wine's, for one).
const wchar_t* known_description(unsigned long code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return L"The operation timed out";
        case ERROR_WINHTTP_INVALID_URL: return L"The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return L"The URL does not use a recognized protocol";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return L"The server name or address could not be resolved";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return L"The operation was canceled";
        case ERROR_WINHTTP_CANNOT_CONNECT: return L"A connection with the server could not be established";
        case ERROR_WINHTTP_CONNECTION_ERROR: return L"The connection with the server was terminated abnormally";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return L"The server returned an invalid or unrecognized response";
        case ERROR_WINHTTP_SECURE_FAILURE: return L"A security error occurred";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return L"An error occurred in the secure channel support";
        default: return nullptr;
    }
}

}  // namespace

std::string winhttp_error_text(unsigned long code) {
    const HMODULE module = ::GetModuleHandleW(L"winhttp.dll");
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_BASE + 999 || module == nullptr) {
        return os_error_text(static_cast<int>(code));
    }
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring description;
    if (n != 0 && buffer != nullptr) description.assign(buffer, n);
    if (buffer != nullptr) ::LocalFree(buffer);
    if (description.empty()) {
        const wchar_t* known = known_description(code);
        if (known == nullptr) return os_error_text(static_cast<int>(code));
        description = known;
    }
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                    description.back() == L' ' || description.back() == L'.')) {
        description.pop_back();
    }
    return from_wide(description) + " (os error " + std::to_string(code) + ")";
}

std::string last_winhttp_error_text() { return winhttp_error_text(::GetLastError()); }

}  // namespace kestrove
