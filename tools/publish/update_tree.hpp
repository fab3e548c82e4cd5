#pragma once
// The names of a static update-server tree: a folder whose files a web server or an
// object store serves as they are.
//
//   api/v1/updates/windows-x64/{channel}.json                   the release query answer,
//                                                               served at .../windows-x64/{channel}
//   api/v1/updates/windows-x64/{channel}/{version}/{name}       a package, served at its own path
//   .publish/                                                   scratch space of the tool (not served)
//
// A file and a folder of the same name cannot stand side by side on a disk, so the
// answer of the channel C is kept as C.json and the server maps the path .../C to it.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrove::publish {

// The folder path of the release query under the tree, with "/" separators.
inline constexpr std::string_view UPDATES_PATH = "api/v1/updates/windows-x64";
// The suffix of the file that holds a channel's answer.
inline constexpr std::string_view ANSWER_SUFFIX = ".json";

// tree/api/v1/updates/windows-x64/{channel}.json
std::filesystem::path answer_path(const std::filesystem::path& tree, std::string_view channel);
// tree/api/v1/updates/windows-x64/{channel}/{version}/{name}, the version as the
// manifest writes it (the launcher asks for exactly that text).
std::filesystem::path package_path(const std::filesystem::path& tree, std::string_view channel,
                                   std::string_view version, std::string_view name);
// tree/.publish: where files are written before they are moved into place.
std::filesystem::path scratch_dir(const std::filesystem::path& tree);

// A channel name that can stand in a path and a URL unchanged: a safe file name
// (1 to 128 ASCII letters, digits, ".", "_", "-", starting with a letter or digit).
bool is_channel_name(std::string_view channel);

}  // namespace kestrove::publish
