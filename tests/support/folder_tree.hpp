#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrove::test {

// Every file and folder under folder, as paths relative to it in UTF-8 (backslashes
// on Windows), sorted by their bytes.
std::vector<std::string> folder_tree(const std::filesystem::path& folder);

// Every entry of folder_tree with its bytes, a folder as "<folder>": what a run that
// must change nothing has to leave as it was.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder);

}  // namespace kestrove::test
