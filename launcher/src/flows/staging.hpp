#pragma once
// What a stage leaves in the packages folder, and the lock that keeps a stage, the
// waiting-update install and the clean-up of leftovers apart.
//   packages\{version}.staged    a release's files, complete and checked
//   packages\{version}.staging   the same, being built (kept by a cancel, resumed)
//   packages\{version}.resume    an unfinished build taken up by the next stage
//   packages\{index name}        the release's file index beside its staged files

#include <filesystem>
#include <optional>

#include "base/version.hpp"
#include "flows/instance.hpp"
#include "store/layout.hpp"

namespace kestrove {

// The root-wide stage lock, tried without waiting: not claimed while a stage of the
// root holds it; fails as claim_instance does when it cannot be made.
[[nodiscard]] Result<InstanceClaim, std::string> claim_stage_lock(const std::filesystem::path& root);

// Removes from packages what a stage left for versions not newer than current (and,
// when keep is given, for every version but keep): staged, staging and resume folders,
// kept indexes ("kestrove-{version}-files.json"), partial packages and their range
// files ("kestrove-{version}-full.zip.part", ".ranges", ".ranges2"), and, only with
// keep, whole packages of other versions. Envelopes are left alone. Gives the number
// of entries removed. Call it holding the stage lock.
int remove_stale_staging(const std::filesystem::path& root, const Version& current,
                         const std::optional<Version>& keep = std::nullopt);

}  // namespace kestrove
