/*
 * Walks a folder recursively and gives its entries as a sorted list of relative names, so the
 * walk's own order doesn't matter.
 */
#include "folder_tree.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace kestrove::test {

std::vector<std::string> folder_tree(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the walk, so a missing folder gives an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        names.push_back(path_to_utf8(std::filesystem::relative(it->path(), folder)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestrove::test
