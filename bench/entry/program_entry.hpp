#pragma once
// The entry of the small whole-process programs (bench/programs/, tests/crash/): each
// defines run_program, and program_entry.cpp (linked into each) holds main / wmain.

#include <string>
#include <vector>

namespace kestrove {

// The program's work on its arguments after its own name, as UTF-8 (on Windows
// converted from the wide command line); gives the process's exit code. Defined once
// by each program.
int run_program(const std::vector<std::string>& args);

}  // namespace kestrove
