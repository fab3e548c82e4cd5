/*
 * Decides by the current setup phase whether a cancel is ignored, flagged for the download, or
 * handed back for the caller to end the process.
 */
#include "setup/cancel_rule.hpp"

#include "common/log.hpp"

namespace kestrove {

CancelOutcome apply_cancel_rule(ProgressState& progress) {
    switch (read_phase(progress)) {
    case SetupPhase::Installing:
    case SetupPhase::Starting:
        return CancelOutcome::Nothing;
    case SetupPhase::Downloading:
        // Tested before the flag is set below, so a repeated cancel adds no line.
        if (!progress.cancel_requested.load()) log_line("setup cancelled while downloading; what arrived is kept");
        progress.cancel_requested.exchange(true);
        return CancelOutcome::DownloadCancelled;
    case SetupPhase::Connecting:
        log_line("setup cancelled while connecting");
        return CancelOutcome::EndProcess;
    }
    return CancelOutcome::Nothing;
}

}  // namespace kestrove
