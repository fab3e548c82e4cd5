#pragma once
// Where the running program lives, and canonical paths for comparing files.

#include <filesystem>
#include <optional>

namespace kestrove {

// The full path of the running program file (GetModuleFileNameW); none on failure.
std::optional<std::filesystem::path> running_program_path();

// The final canonical path of an existing file or folder, links followed
// (GetFinalPathNameByHandleW); none when it cannot be opened or resolved.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

// True when both paths resolve and their final paths are equal component by component.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kestrove
