#pragma once
// Where the system resolves a path to. Windows-only.
#ifdef _WIN32

#include <filesystem>
#include <optional>

namespace kestrove {

// The final canonical path of an existing file or folder, links followed
// (GetFinalPathNameByHandleW, normalized, with the drive letter); none when it cannot
// be opened or resolved.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

}  // namespace kestrove
#endif
