/*
 * Recognises what staging leaves in the packages folder by file name alone and removes what is out
 * of date. The version parsed from each name is compared with the current one and with the one to
 * keep. remove_stale_staging does not claim the stage lock itself.
 */
#include "flows/staging.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "common/log.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// What a name in packages is, when it is one of a stage's.
struct StagedName {
    Version version;
    bool whole_package = false;  // "kestrove-{version}-full.zip"
};

std::optional<StagedName> staged_name(std::string_view name) {
    // The first matching suffix decides. If the rest is not a version, the entry is not a stage's
    // and is left alone.
    for (const std::string_view suffix : {STAGED_SUFFIX, STAGING_SUFFIX, RESUME_SUFFIX}) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            if (auto v = parse_version(name.substr(0, name.size() - suffix.size()))) return StagedName{*v, false};
            return std::nullopt;
        }
    }
    constexpr std::string_view prefix = "kestrove-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    for (const std::string_view suffix :
         {"-files.json", "-full.zip.part", "-full.zip.ranges", "-full.zip.ranges2", "-full.zip"}) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            if (auto v = parse_version(name.substr(0, name.size() - suffix.size()))) {
                return StagedName{*v, suffix == std::string_view("-full.zip")};
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<InstanceClaim, std::string> claim_stage_lock(const fs::path& root) {
    return claim_instance(root, "Stage", "root");
}

int remove_stale_staging(const fs::path& root, const Version& current, const std::optional<Version>& keep) {
    std::error_code ec;
    std::vector<fs::path> stale;
    // Paths are collected first and deleted afterwards, so the folder does not change while it is
    // being listed. A listing error ends the loop without failing the call.
    for (fs::directory_iterator it(packages_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = exact_path_utf8(it->path().filename());
        if (!name) continue;
        const auto staged = staged_name(*name);
        if (!staged) continue;
        const bool passed = !(current < staged->version);
        const bool other = keep && staged->version != *keep;
        // With current 1.5.0 and no keep, a partial 1.5.0 download goes but the full 1.5.0 package
        // stays. With keep 1.6.0, both go and the 1.6.0 entries stay.
        if (staged->whole_package ? other : passed || other) stale.push_back(it->path());
    }
    int removed = 0;
    for (const fs::path& path : stale) {
        if (remove_tree(path)) {
            ++removed;
            log_line("removed staged leftover " + path_to_utf8(path.filename()));
        }
    }
    return removed;
}

}  // namespace kestrove
