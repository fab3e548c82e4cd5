#include "net/progress_state.hpp"

namespace kestrove {

TransferPhase read_transfer_phase(const ProgressState& progress) {
    const std::uint8_t v = progress.phase.load();
    return v <= 2 ? static_cast<TransferPhase>(v) : TransferPhase::Connecting;
}

void write_transfer_phase(ProgressState& progress, TransferPhase phase) {
    progress.phase.store(static_cast<std::uint8_t>(phase));
}

}  // namespace kestrove
