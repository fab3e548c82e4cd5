/*
 * Carries the setup's phase in the same progress byte as the download's, converting it on each
 * access.
 */
#include "setup/setup_phase.hpp"

namespace kestrove {

SetupPhase read_phase(const ProgressState& progress) {
    const std::uint8_t v = progress.phase.load();
    return v <= 3 ? static_cast<SetupPhase>(v) : SetupPhase::Connecting;
}

void write_phase(ProgressState& progress, SetupPhase phase) { progress.phase.store(static_cast<std::uint8_t>(phase)); }

}  // namespace kestrove
