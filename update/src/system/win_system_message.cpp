/*
 * Turns a Windows error code into UTF-8 text: FormatMessageW allocates a wide string, the string
 * is copied and trimmed, and from_wide converts what is left.
 */
#ifdef _WIN32
#include "system/win_system_message.hpp"

#include "base/text.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

std::string system_message(unsigned long code, HMODULE module) {
    const DWORD from = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM
                                         : FORMAT_MESSAGE_FROM_SYSTEM;
    // Declared ahead of the call so that its destructor passes whatever the call stored to
    // LocalFree on the way out, also when a later line throws.
    LocalMemory buffer;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores the address of the text it
    // allocated where the buffer would go.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | from, module,
                                     code, 0, reinterpret_cast<wchar_t*>(buffer.addressof()), 0, nullptr);
    std::wstring description;
    if (n != 0 && buffer) description.assign(static_cast<const wchar_t*>(buffer.get()), n);
    // Trims one character at a time: "Denied.\r\n" loses the line feed, the carriage return, then
    // the full stop. The empty check comes first because back() needs a character.
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                    description.back() == L' ' || description.back() == L'.')) {
        description.pop_back();
    }
    return from_wide(description);
}

}  // namespace kestrove
#endif
