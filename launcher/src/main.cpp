// Kestrove.exe: setup program, everyday launcher, self-updater and uninstaller.
#include <windows.h>

#include <string>
#include <vector>

#include "entry.hpp"
#include "text.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> wide(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The generation question is answered before anything else happens.
    if (kestrove::answer_generation(wide)) return 0;
    std::vector<std::string> args;
    args.reserve(wide.size());
    for (const std::wstring& a : wide) args.push_back(kestrove::from_wide(a));
    return kestrove::run_entry(args);
}
