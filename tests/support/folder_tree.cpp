/*
 * Walks a folder into a sorted list of relative paths, then pairs each path with its file's bytes.
 * The walk reports no error of its own: a folder that cannot be opened gives an empty list.
 */
#include "folder_tree.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "temp_root.hpp"

namespace kestrove::test {

std::vector<std::string> folder_tree(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        names.push_back(path_to_utf8(std::filesystem::relative(it->path(), folder)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> found;
    for (const std::string& name : folder_tree(folder)) {
        // The plain string constructor would read the name in the active code page on Windows.
        const std::filesystem::path path = folder / path_from_utf8(name);
        found[name] = std::filesystem::is_regular_file(path) ? read_text(path) : std::string("<folder>");
    }
    return found;
}

}  // namespace kestrove::test
