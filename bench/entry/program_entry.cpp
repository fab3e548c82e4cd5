// main (wmain on Windows) of the small whole-process programs: their arguments after the
// program's name, as UTF-8, handed to run_program.
#include "program_entry.hpp"

#ifdef _WIN32
#include "base/text.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kestrove::from_wide(argv[i]));
    return kestrove::run_program(args);
}
#else
int main(int argc, char** argv) { return kestrove::run_program(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
