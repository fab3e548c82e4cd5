/*
 * Wraps the Win32 registry calls, turning names and strings to UTF-16 on the way in and back on
 * the way out. A failing status becomes a RegistryError through RegistryError::of, except in
 * read_string_value, which gives none, and in the enumerations, which end with the names found so
 * far. create_key and open_key give owners that close their key, while the other functions borrow
 * an open HKEY from the caller.
 */
#include "win/registry.hpp"

#include "base/text.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

// The name buffer of the enumerations, in UTF-16 units.
constexpr DWORD NAME_BUFFER = 512;

// Names from index 0 on, until the enumeration fails; a name too long for the
// buffer is passed over. enumerate is RegEnumValueW or RegEnumKeyExW.
template <class Enumerate>
std::vector<std::string> enumerated_names(HKEY key, Enumerate enumerate) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[NAME_BUFFER];
        // Goes in as the buffer's capacity and comes back as the name's length without its
        // terminator, so it must be set again for each index.
        DWORD length = NAME_BUFFER;
        const LSTATUS status = enumerate(key, index, name, &length);
        // The loop's ++index still runs here, so a name of more than 511 units cannot hold the
        // enumeration in place.
        if (status == ERROR_MORE_DATA) continue;
        // ERROR_NO_MORE_ITEMS is the normal end; any other error ends the loop the same way, so
        // the caller cannot tell a partial list from a full one.
        if (status != ERROR_SUCCESS) break;
        names.push_back(from_wide(std::wstring_view(name, length)));
    }
    return names;
}

// Success for ERROR_SUCCESS, else the status's error.
RegistryResult result_of(LSTATUS status) {
    if (status != ERROR_SUCCESS) return fail(RegistryError::of(status));
    return {};
}

}  // namespace

RegistryError RegistryError::of(LSTATUS status) {
    Kind kind = Kind::Other;
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) kind = Kind::Missing;
    if (status == ERROR_ACCESS_DENIED) kind = Kind::Denied;
    return RegistryError{kind, status, os_error_text(static_cast<int>(status))};
}

Result<RegistryKey, RegistryError> create_key(HKEY parent, std::string_view path, REGSAM access) {
    RegistryKey key;
    const LSTATUS status = ::RegCreateKeyExW(parent, to_wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                             nullptr, key.addressof(), nullptr);
    if (status != ERROR_SUCCESS) return fail(RegistryError::of(status));
    return key;
}

Result<RegistryKey, RegistryError> open_key(HKEY parent, std::string_view path, REGSAM access) {
    RegistryKey key;
    const LSTATUS status = ::RegOpenKeyExW(parent, to_wide(path).c_str(), 0, access, key.addressof());
    if (status != ERROR_SUCCESS) return fail(RegistryError::of(status));
    return key;
}

RegistryResult set_string_value(HKEY key, std::string_view name, std::string_view text) {
    const std::wstring data = to_wide(text);
    // The size is in bytes, not characters: "abc" gives (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return result_of(
        ::RegSetValueExW(key, to_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes));
}

RegistryResult set_dword_value(HKEY key, std::string_view name, std::uint32_t value) {
    // Lowest byte first, whatever the machine's own order: 0x00000102 is stored as 02 01 00 00.
    const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                          static_cast<BYTE>(value >> 24)};
    return result_of(::RegSetValueExW(key, to_wide(name).c_str(), 0, REG_DWORD, data, sizeof data));
}

RegistryResult delete_value(HKEY key, std::string_view name) {
    return result_of(::RegDeleteValueW(key, to_wide(name).c_str()));
}

RegistryResult delete_tree(HKEY parent, std::string_view path) {
    return result_of(::RegDeleteTreeW(parent, to_wide(path).c_str()));
}

std::optional<std::string> read_string_value(HKEY key, std::string_view name) {
    const std::wstring wname = to_wide(name);
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    // The division rounds down, so the extra unit also makes room for an odd byte count: 7 bytes
    // give 3 + 1 units, which hold 8.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    // The value may change between the two queries: one that has outgrown the buffer makes this
    // call fail, and the type is checked again.
    if (::RegQueryValueExW(key, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    // The registry does not ensure that a stored string has exactly one terminator, so the text is
    // cut to the bytes read and then stripped of trailing zeros, be there none or several.
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return from_wide(data);
}

Result<std::uint32_t, RegistryError> read_dword_value(HKEY key, std::string_view name) {
    DWORD type = 0;
    BYTE data[4] = {};
    DWORD bytes = sizeof data;
    const LSTATUS status = ::RegQueryValueExW(key, to_wide(name).c_str(), nullptr, &type, data, &bytes);
    // Data longer than four bytes ends here whatever its type, and is reported as a mismatch.
    if (status == ERROR_MORE_DATA) return fail(RegistryError::of(ERROR_DATATYPE_MISMATCH));
    if (status != ERROR_SUCCESS) return fail(RegistryError::of(status));
    // Shorter data is read successfully, so a two-byte binary value is caught only by this check.
    if (type != REG_DWORD || bytes != sizeof data) return fail(RegistryError::of(ERROR_DATATYPE_MISMATCH));
    // Each byte is widened before its shift; a plain BYTE would become a signed int, and 0x80 or
    // more shifted by 24 would reach its sign bit.
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

std::vector<std::string> value_names(HKEY key) {
    return enumerated_names(key, [](HKEY k, DWORD index, wchar_t* name, DWORD* length) {
        return ::RegEnumValueW(k, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::string> subkey_names(HKEY key) {
    return enumerated_names(key, [](HKEY k, DWORD index, wchar_t* name, DWORD* length) {
        return ::RegEnumKeyExW(k, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace kestrove
