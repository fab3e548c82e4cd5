#pragma once
// The channel's answer as it stands in an update-server tree, and the scratch names
// that new files of the tree are written under before they are moved into place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "formats/manifest.hpp"

namespace kestrove::publish {

struct CurrentAnswer {
    Release release;
    Manifest manifest;  // the envelope's manifest, read but not verified
};

// The channel's answer in the tree; none when there is none yet. Fails with one line
// when it cannot be read or is not an envelope of a readable manifest.
Result<std::optional<CurrentAnswer>, std::string> current_answer(const std::filesystem::path& tree,
                                                                 std::string_view channel);

// A scratch file name for name that no other run picks at the same time.
std::string scratch_name(std::string_view name);

}  // namespace kestrove::publish
