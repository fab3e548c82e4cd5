#pragma once
// Writing to an open Windows handle (a file, a pipe, a console). Windows-only.
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "system/os.hpp"

namespace kestrove {

// Writes all bytes at the handle's position, in pieces of at most 1 GiB, until every
// byte is written; fails with the failing write's error.
Result<void, OsError> write_all(HANDLE file, std::string_view bytes);

}  // namespace kestrove
#endif
