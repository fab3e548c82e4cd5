#ifdef _WIN32
#include "system/command_line.hpp"

#include "base/text.hpp"

namespace kestrove {

std::wstring quote_argument(std::wstring_view arg, Quoting quoting) {
    if (quoting == Quoting::WhenNeeded && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(arg);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled, and the quote is escaped.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring build_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The program name is parsed differently: no escapes, quotes only.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::string& a : args) {
        line += L' ';
        line += quote_argument(to_wide(a));
    }
    return line;
}

}  // namespace kestrove
#endif
