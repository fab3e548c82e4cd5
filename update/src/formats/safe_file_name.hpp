#pragma once
// The names that a manifest and a file index give the files published beside a release
// (packages, file indexes): each becomes one file name, on the server and on disk.

#include <string_view>

namespace kestrove {

// 1 to 128 bytes of ASCII letters, digits, ".", "_", "-", starting with a letter or
// digit, and no ".." anywhere.
bool is_safe_file_name(std::string_view name);

}  // namespace kestrove
