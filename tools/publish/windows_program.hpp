#pragma once
// Recognising a 64-bit Windows program by its headers (the PE format).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kestrove::publish {

// Checks that the bytes begin a 64-bit Windows executable: the "MZ" header whose
// e_lfanew points at "PE\0\0", machine x64 (0x8664), a PE32+ optional header (0x20B),
// marked executable and not a DLL. Fails with what it is instead ("empty", "not a
// Windows program", "a 32-bit Windows program", ...).
Result<void, std::string> check_windows_x64_headers(std::string_view bytes);

// Reads the start of the file and checks it as above. Fails with the check's text or
// the system's text of a failed read.
Result<void, std::string> check_windows_x64_program(const std::filesystem::path& file);

}  // namespace kestrove::publish
