/*
 * Composes the paths of the update tree from UTF-8 text, without touching the disk. The path
 * builders take a channel as it is; is_channel_name is the separate test for it.
 */
#include "update_tree.hpp"

#include "base/text.hpp"
#include "formats/safe_file_name.hpp"

namespace kestrove::publish {

namespace {

std::filesystem::path updates_dir(const std::filesystem::path& tree) { return tree / path_from_utf8(UPDATES_PATH); }

}  // namespace

std::filesystem::path answer_path(const std::filesystem::path& tree, std::string_view channel) {
    // Appended as text, so a channel beta.2 gives beta.2.json and keeps its own dot.
    return updates_dir(tree) / path_from_utf8(std::string(channel) + std::string(ANSWER_SUFFIX));
}

std::filesystem::path package_path(const std::filesystem::path& tree, std::string_view channel,
                                   std::string_view version, std::string_view name) {
    return updates_dir(tree) / path_from_utf8(channel) / path_from_utf8(version) / path_from_utf8(name);
}

std::filesystem::path scratch_dir(const std::filesystem::path& tree) { return tree / ".publish"; }

bool is_channel_name(std::string_view channel) { return is_safe_file_name(channel); }

}  // namespace kestrove::publish
