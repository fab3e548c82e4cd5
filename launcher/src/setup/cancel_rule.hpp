#pragma once
// What a cancel in the progress window does, by the phase of the setup.

#include "setup/setup_phase.hpp"

namespace kestrove {

enum class CancelOutcome {
    Nothing,            // installing or starting: too late to cancel
    DownloadCancelled,  // cancel_requested is set; the download stops and keeps its part
    EndProcess,         // still connecting: the caller ends the whole process with exit code 0
};

// Applies a cancel to the progress as its phase reads now. While downloading it
// logs "setup cancelled while downloading; what arrived is kept" the first time
// only and sets cancel_requested; while connecting it logs "setup cancelled while
// connecting". Never fails.
CancelOutcome apply_cancel_rule(ProgressState& progress);

}  // namespace kestrove
