/*
 * Gives a test a private registry hive and shell folders, and reads raw values back for
 * comparison. The constructor makes a key in the real hive, lets it stand in for
 * HKEY_CURRENT_USER, then sets APPDATA and the Desktop value; the destructor undoes this. The
 * override and the environment belong to the whole process, so two of these objects must not
 * overlap. The readers see the scratch key only while one lives.
 */
#include "scratch_current_user.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "win/registry.hpp"

namespace kestrove::test {
namespace {

constexpr const wchar_t* SCRATCH_PARENT = L"Software\\KestroveTests";
constexpr const wchar_t* SHELL_FOLDERS_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::optional<std::wstring> environment(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    // The sizing call counts the terminator and the second call does not, so the resize drops one
    // character: "C:\A" gives 5, then 4.
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

void set_string(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    ::RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

ScratchCurrentUser::ScratchCurrentUser() {
    static int counter = 0;
    // Process id and counter keep keys apart between parallel test programs and within one:
    // process 4120 gets 4120-0, then 4120-1.
    name_ = std::wstring(SCRATCH_PARENT) + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    {
        RegistryKey scratch;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    scratch.addressof(), nullptr),
                  ERROR_SUCCESS);
        // The system holds its own reference to the key, so the override outlasts this handle.
        EXPECT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, scratch.get()), ERROR_SUCCESS);
    }

    std::filesystem::create_directories(app_data());
    std::filesystem::create_directories(desktop());
    old_app_data_ = environment(L"APPDATA");
    ::SetEnvironmentVariableW(L"APPDATA", app_data().c_str());
    // Opened after the override, so the Desktop value lands in the scratch key and not in the
    // user's real settings.
    RegistryKey folders;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, folders.addressof(),
                          nullptr) == ERROR_SUCCESS) {
        set_string(folders.get(), L"Desktop", desktop().wstring(), REG_EXPAND_SZ);
    }
}

// The override must go first: name_ is a path in the real hive and would not be found below the
// scratch key.
ScratchCurrentUser::~ScratchCurrentUser() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, SCRATCH_PARENT);  // only when no other test's key is left in it
    ::SetEnvironmentVariableW(L"APPDATA", old_app_data_ ? old_app_data_->c_str() : nullptr);
}

std::optional<RawValue> raw_value(const std::string& key, const std::string& name) {
    const auto opened = open_key(HKEY_CURRENT_USER, key, KEY_QUERY_VALUE);
    if (!opened) return std::nullopt;
    RawValue value;
    DWORD size = 0;
    const std::wstring wname = to_wide(name);
    LSTATUS status = ::RegQueryValueExW(opened->get(), wname.c_str(), nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        // The first query only told the size in bytes; the second fills the buffer.
        value.bytes.resize(size);
        status = ::RegQueryValueExW(opened->get(), wname.c_str(), nullptr, &value.type, value.bytes.data(), &size);
        value.bytes.resize(size);
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
}

RawValue string_value(const std::string& text) {
    const std::wstring wide = to_wide(text);
    RawValue value{REG_SZ, {}};
    // Low byte first, as Windows stores UTF-16: "A" becomes 41 00, then the terminator 00 00.
    for (const wchar_t c : wide) {
        value.bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        value.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    value.bytes.push_back(0);
    value.bytes.push_back(0);
    return value;
}

RawValue dword_value(std::uint32_t v) {
    // Each cast keeps the low eight bits: 0x01020304 becomes 04 03 02 01.
    return RawValue{REG_DWORD,
                    {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 24)}};
}

bool key_exists(const std::string& key) {
    return open_key(HKEY_CURRENT_USER, key, KEY_READ).ok();
}

}  // namespace kestrove::test
