/*
 * Maps the percents of a staged rollout to file names and back, and lists those that a folder
 * holds. step_file_name and step_percent share one prefix and suffix, so for percents up to 100
 * the second reads what the first wrote. step_percents runs the entries' names through
 * step_percent and passes over those that give none.
 */
#include "rollout_steps.hpp"

#include <algorithm>
#include <system_error>

#include "base/text.hpp"
#include "system/os.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {

namespace {
constexpr std::string_view STEP_PREFIX = "rollout-";
constexpr std::string_view STEP_SUFFIX = ".json";
}  // namespace

std::filesystem::path steps_dir(const std::filesystem::path& tree, std::string_view channel,
                                std::string_view version) {
    return scratch_dir(tree) / "steps" / path_from_utf8(channel) / path_from_utf8(version);
}

std::string step_file_name(std::uint32_t percent) {
    return std::string(STEP_PREFIX) + std::to_string(percent) + std::string(STEP_SUFFIX);
}

std::optional<std::uint32_t> step_percent(std::string_view name) {
    if (!name.starts_with(STEP_PREFIX) || !name.ends_with(STEP_SUFFIX)) return std::nullopt;
    name.remove_prefix(STEP_PREFIX.size());
    name.remove_suffix(STEP_SUFFIX.size());
    // "rollout-25.json" leaves "25", read as 2 and then 2 * 10 + 5. At most three digits get
    // through, so the number stays below 1000 and cannot overflow. A lone "0" is allowed, "050" is
    // not.
    if (name.empty() || name.size() > 3 || (name.size() > 1 && name.front() == '0')) return std::nullopt;
    std::uint32_t percent = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        percent = percent * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (percent > 100) return std::nullopt;
    return percent;
}

Result<std::vector<std::uint32_t>, std::string> step_percents(const std::filesystem::path& folder) {
    std::vector<std::uint32_t> percents;
    std::error_code ec;
    // symlink_status looks at a link itself, so a dangling link is not taken for a missing folder
    // but fails below when it is opened.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return percents;
    std::filesystem::directory_iterator entry(folder, ec);
    for (; !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
        if (const auto percent = step_percent(path_to_utf8(entry->path().filename()))) percents.push_back(*percent);
    }
    // An error also ends the loop, so it is told apart here and a partial list is not returned.
    if (ec) return fail("cannot list " + path_to_utf8(folder) + ": " + error_code_text(ec));
    std::sort(percents.begin(), percents.end());
    return percents;
}

}  // namespace kestrove::publish
