#pragma once
// This process's environment variables. Windows-only.
#ifdef _WIN32

#include <optional>
#include <string>

namespace kestrove {

// The variable's value; none when it is not set, is empty, or cannot be read whole.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace kestrove
#endif
