#pragma once
// Keys and values under HKEY_CURRENT_USER (or another open key), as owned handles.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_handle.hpp"

namespace kestrove {

// Registry keys opened or created by this program; never a predefined key.
struct RegistryKeyTraits {
    using type = HKEY;
    static type invalid() { return nullptr; }
    static void close(type key) { ::RegCloseKey(key); }
};
using RegistryKey = UniqueHandle<RegistryKeyTraits>;

// Creates or opens parent\path (RegCreateKeyExW: no class, non-volatile, default
// security) with the given access; an empty key when that fails.
RegistryKey create_key(HKEY parent, std::string_view path, REGSAM access = KEY_WRITE);

// Opens an existing parent\path (RegOpenKeyExW); an empty key when that fails,
// also when it does not exist.
RegistryKey open_key(HKEY parent, std::string_view path, REGSAM access);

// Sets a REG_SZ value: the text in UTF-16 with its terminating zero, which the byte
// count includes. Gives the Win32 error code (ERROR_SUCCESS on success).
LSTATUS set_string_value(HKEY key, std::string_view name, std::string_view text);

// Sets a REG_DWORD value (four bytes, little-endian). Gives the Win32 error code.
LSTATUS set_dword_value(HKEY key, std::string_view name, std::uint32_t value);

// A REG_SZ value's text (without its terminator); none when it is missing or of
// another type.
std::optional<std::string> read_string_value(HKEY key, std::string_view name);

// The names of all values (or of all subkeys) of a key, enumerated from index 0 until
// the enumeration fails, each read into a buffer of 512 UTF-16 units and turned to
// text (unpaired surrogates become U+FFFD). Names that do not fit are passed over.
std::vector<std::string> value_names(HKEY key);
std::vector<std::string> subkey_names(HKEY key);

}  // namespace kestrove
