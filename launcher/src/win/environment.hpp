#pragma once
// Environment blocks for started processes.

#include <map>
#include <optional>
#include <string>

namespace kestrove {

// Changes to apply to a copy of this process's environment: a value sets the
// variable, none removes it (also when inherited). Names compare ignoring case.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A Unicode environment block (NAME=value\0...\0\0, sorted) for CreateProcessW.
std::wstring environment_block(const EnvironmentChanges& changes);

}  // namespace kestrove
