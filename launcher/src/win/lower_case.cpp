/*
 * Lower-cases UTF-8 text by way of UTF-16 and the invariant locale, so the result does not depend
 * on the user's language.
 */
#include "win/lower_case.hpp"

#include <windows.h>

#include "base/text.hpp"

namespace kestrove {

std::string lower_case(std::string_view text) {
    std::wstring wide = to_wide(text);
    // LCMapStringEx rejects a source length of 0, so empty text returns early.
    if (wide.empty()) return {};
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.c_str(), static_cast<int>(wide.size()),
                                  nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) return std::string(text);
    std::wstring lower(static_cast<std::size_t>(n), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.c_str(), static_cast<int>(wide.size()), lower.data(), n,
                    nullptr, nullptr, 0);
    return from_wide(lower);
}

}  // namespace kestrove
