#pragma once
// Where the running program lives, and canonical paths for comparing files.

#include <filesystem>
#include <optional>

#include "system/win_final_path.hpp"  // final_path

namespace kestrove {

// The full path of the running program file (GetModuleFileNameW); none on failure.
std::optional<std::filesystem::path> running_program_path();

// True when both paths resolve and their final paths are equal component by component.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kestrove
