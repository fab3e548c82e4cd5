#pragma once
// Keys and values under HKEY_CURRENT_USER (or another open key), as owned handles.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_handle.hpp"

namespace kestrove {

// Registry keys opened or created by this program; never a predefined key.
using RegistryKey = UniqueHandle<HKEY, &::RegCloseKey>;

// Why a registry call failed: its kind, the Win32 error code and the system's text.
struct RegistryError {
    enum class Kind {
        Missing,  // the key or value does not exist (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND)
        Denied,   // ERROR_ACCESS_DENIED
        Other,
    };
    Kind kind = Kind::Other;
    long code = 0;     // the Win32 error code
    std::string text;  // os_error_text of the code

    // The error of a failed registry call's status (not ERROR_SUCCESS).
    static RegistryError of(LSTATUS status);
};

// Success, or the error of a failed registry call.
using RegistryResult = Result<void, RegistryError>;

// Creates or opens parent\path (RegCreateKeyExW: no class, non-volatile, default
// security) with the given access, or the call's error.
[[nodiscard]] Result<RegistryKey, RegistryError> create_key(HKEY parent, std::string_view path,
                                                            REGSAM access = KEY_WRITE);

// Opens an existing parent\path (RegOpenKeyExW), or the call's error (Missing when it
// does not exist).
[[nodiscard]] Result<RegistryKey, RegistryError> open_key(HKEY parent, std::string_view path, REGSAM access);

// Sets a REG_SZ value: the text in UTF-16 with its terminating zero, which the byte
// count includes.
[[nodiscard]] RegistryResult set_string_value(HKEY key, std::string_view name, std::string_view text);

// Sets a REG_DWORD value (four bytes, little-endian).
[[nodiscard]] RegistryResult set_dword_value(HKEY key, std::string_view name, std::uint32_t value);

// Deletes a value of the key (Missing when there is none).
[[nodiscard]] RegistryResult delete_value(HKEY key, std::string_view name);

// Deletes parent\path with all its subkeys and values (Missing when there is none).
[[nodiscard]] RegistryResult delete_tree(HKEY parent, std::string_view path);

// A REG_SZ value's text (without its terminator); none when it is missing or of
// another type.
std::optional<std::string> read_string_value(HKEY key, std::string_view name);

// A REG_DWORD value; the error Missing when the key has no such value, and
// ERROR_DATATYPE_MISMATCH (Other) when it is of another type or size.
[[nodiscard]] Result<std::uint32_t, RegistryError> read_dword_value(HKEY key, std::string_view name);

// The names of all values (or of all subkeys) of a key, enumerated from index 0 until
// the enumeration fails, each read into a buffer of 512 UTF-16 units and turned to
// text (unpaired surrogates become U+FFFD). Names that do not fit are passed over.
std::vector<std::string> value_names(HKEY key);
std::vector<std::string> subkey_names(HKEY key);

}  // namespace kestrove
