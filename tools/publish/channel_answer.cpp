/*
 * Loads a channel's answer from the tree as an envelope with its parsed manifest, and makes the
 * random names that new files carry until they are moved into place. No signature is checked here,
 * so a caller has to verify the release before relying on it.
 */
#include "channel_answer.hpp"

#include <random>

#include "base/text.hpp"
#include "system/os.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {

Result<std::optional<CurrentAnswer>, std::string> current_answer(const std::filesystem::path& tree,
                                                                 std::string_view channel) {
    const std::filesystem::path answer = answer_path(tree, channel);
    const auto text = read_whole_file(answer, MAX_ENVELOPE_SIZE);
    const auto unreadable = [&](const std::string& why) {
        return fail("the channel's answer " + path_to_utf8(answer) + " cannot be read (" + why +
                    "); mend or remove it first");
    };
    if (!text) {
        // A missing file is a success holding an empty optional, so callers test the result first
        // and then the optional.
        if (text.error().not_found) return std::optional<CurrentAnswer>{};
        if (text.error().too_large) {
            return unreadable(too_large_detail(static_cast<std::size_t>(text.error().size), MAX_ENVELOPE_SIZE));
        }
        return fail("cannot read " + path_to_utf8(answer) + ": " + text.error().text);
    }
    auto release = parse_release(*text);
    if (!release) return unreadable(release.error());
    auto manifest = parse_manifest(release->manifest);
    if (!manifest) return unreadable(manifest.error());
    return std::optional<CurrentAnswer>{CurrentAnswer{std::move(*release), std::move(*manifest)}};
}

std::string scratch_name(std::string_view name) {
    std::random_device random;
    // The tag goes in front, so the name keeps its ending: a.json becomes digits, a dash and
    // a.json.
    const auto tag = std::to_string(random()) + std::to_string(random());
    return tag + "-" + std::string(name);
}

}  // namespace kestrove::publish
