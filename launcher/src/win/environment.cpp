/*
 * Builds the environment block for a child process in three steps: it reads this process's block
 * into a case-insensitive map, applies the changes, then writes everything back as one string.
 */
#include "win/environment.hpp"

#include <windows.h>

#include <cwchar>

#include "base/text.hpp"

namespace kestrove {
namespace {

// Windows sorts environment blocks case-insensitively by name.
struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

std::wstring environment_block(const EnvironmentChanges& changes) {
    std::map<std::wstring, std::wstring, NameLess> vars;
    std::wstring hidden;  // the "=C:=C:\..." drive entries keep their place at the front
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
            const std::wstring entry(p);
            // The search starts at 1 because a drive entry itself begins with '='; in
            // "=C:=C:\work" it finds the second one, at index 3.
            const std::size_t eq = entry.find(L'=', 1);
            if (eq == std::wstring::npos) continue;
            if (entry[0] == L'=') {
                hidden += entry + L'\0';
                continue;
            }
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        const std::wstring wide_name = to_wide(name);
        // Assigning through an existing key would keep its old spelling, so the erase lets a
        // change named PATH replace an inherited Path, name included.
        vars.erase(wide_name);
        if (value) vars[wide_name] = to_wide(*value);
    }
    std::wstring out = hidden;
    for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
    out += L'\0';
    return out;
}

}  // namespace kestrove
