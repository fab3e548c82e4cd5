// kestrove-publish: the release makers' tool (see publish.hpp).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/text.hpp"
#include "publish.hpp"

namespace {

// A long pack shows its progress on standard error only when that is a terminal.
bool error_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    // DLLs from the system's folder only, never from beside the program or the working
    // folder (the program imports only kernel32 and msvcrt, which load before this).
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kestrove::from_wide(argv[i]));
    return kestrove::publish::run_publish(args, std::cout, std::cerr, error_is_terminal());
}
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kestrove::publish::run_publish(args, std::cout, std::cerr, error_is_terminal());
}
#endif
