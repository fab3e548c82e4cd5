#pragma once
// The signed steps of a staged rollout, kept in the tree's private folder:
//
//   .publish/steps/{channel}/{version}/rollout-{P}.json
//
// each an envelope of the release's manifest exactly as the channel's answer has it
// but for "rollout": P (a percent written without leading zeros; rollout-0.json is the
// halt), signed with the same key and sequence when the release was packed. Putting
// one in place of the answer needs no key. The folder is never served: it lets whoever
// holds it move that release's rollout along those steps, and nothing else.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kestrove::publish {

// tree/.publish/steps/{channel}/{version}
std::filesystem::path steps_dir(const std::filesystem::path& tree, std::string_view channel,
                                std::string_view version);

// "rollout-{percent}.json"
std::string step_file_name(std::uint32_t percent);

// The percent a step's file name gives; none for any other name (leading zeros, above
// 100, another suffix).
std::optional<std::uint32_t> step_percent(std::string_view file_name);

// The percents of the step files in the folder, ascending; none there when the folder
// does not exist. Fails with one line when it cannot be listed.
Result<std::vector<std::uint32_t>, std::string> step_percents(const std::filesystem::path& folder);

}  // namespace kestrove::publish
