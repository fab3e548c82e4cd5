#pragma once
// The system's own wording of an error code. Windows-only.
#ifdef _WIN32

#include <windows.h>

#include <string>

namespace kestrove {

// The description of a Win32 error or HRESULT code, in UTF-8, from the module's message
// table when a module is given and has one for the code, else from the system's;
// without its trailing line break, spaces and full stop. Empty when neither knows it.
std::string system_message(unsigned long code, HMODULE module = nullptr);

}  // namespace kestrove
#endif
