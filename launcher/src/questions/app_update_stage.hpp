#pragma once
// The app's --stage-update: fetches a newer release ahead of the app's restart and
// leaves it as the channel's waiting update.

#include <filesystem>

#include "questions/app_question.hpp"
#include "common/timing.hpp"
#include "net/progress_state.hpp"

namespace kestrove {

// Holding the root's stage lock (else Failed "busy"), finds the release as
// check_app_update does and fetches it: by difference into packages\{version}.staged
// with its index kept beside it when a base release and an index exist (an unfinished
// build of the same version is taken up), else the whole package, resumable, into
// packages. Only once that is complete is packages\{channel}.json written (through a
// scratch name and one move); the leftovers of other versions go after it. A version
// already staged answers Staged at once. progress counts the bytes on the wire and
// carries the cancel: a cancelled stage answers Cancelled and keeps what it has for the
// next one. Staged gives "version", "channel", "fetched_bytes", "by_difference" and
// "restart_exit_code" (RESTART_EXIT_CODE, store/app_contract.hpp).
QuestionAnswer stage_app_update(const std::filesystem::path& root, const AppQuestion& question, const Timing& timing,
                                ProgressState& progress);

}  // namespace kestrove
