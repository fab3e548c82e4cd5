#ifdef _WIN32
#include "system/win_environment.hpp"

#include <windows.h>

namespace kestrove {

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    // Fewer characters than asked for (without the terminator), or none when the
    // variable changed size in between.
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), needed);
    if (got == 0 || got >= needed) return std::nullopt;
    value.resize(got);
    return value;
}

}  // namespace kestrove
#endif
