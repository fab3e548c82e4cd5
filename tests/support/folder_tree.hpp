#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kestrove::test {

// Every file and folder under folder, as paths relative to it in UTF-8 (backslashes
// on Windows), sorted by their bytes.
std::vector<std::string> folder_tree(const std::filesystem::path& folder);

}  // namespace kestrove::test
