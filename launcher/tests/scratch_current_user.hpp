#pragma once
// HKEY_CURRENT_USER of this test process redirected to a fresh scratch key, and the
// user's shell folders (APPDATA, the Desktop) pointed into a temporary folder.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_root.hpp"

namespace kestrove::test {

class ScratchCurrentUser {
public:
    ScratchCurrentUser();
    ScratchCurrentUser(const ScratchCurrentUser&) = delete;
    ScratchCurrentUser& operator=(const ScratchCurrentUser&) = delete;
    ~ScratchCurrentUser();

    // The folders that APPDATA and the Desktop known folder name while this lives.
    std::filesystem::path app_data() const { return folders_.path() / "AppData"; }
    std::filesystem::path desktop() const { return folders_.path() / "Desktop"; }

private:
    std::wstring name_;
    std::optional<std::wstring> old_app_data_;
    TempRoot folders_{"shell"};
};

// One registry value as stored: its type and its bytes.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const RawValue&, const RawValue&) = default;
};

// The value under HKEY_CURRENT_USER\key; none when the key or value is missing.
std::optional<RawValue> raw_value(const std::string& key, const std::string& name);

// A REG_SZ value as RegSetValueExW should store it: UTF-16 with its terminator.
RawValue string_value(const std::string& text);
// A REG_DWORD value: four bytes, little-endian.
RawValue dword_value(std::uint32_t value);

// True when HKEY_CURRENT_USER\key exists.
bool key_exists(const std::string& key);

}  // namespace kestrove::test
