#pragma once
// The setup's phases as its window shows them: the download's own (net/progress_state.hpp)
// and, after the install, the app's start.

#include <cstdint>

#include "net/progress_state.hpp"

namespace kestrove {

enum class SetupPhase : std::uint8_t { Connecting = 0, Downloading = 1, Installing = 2, Starting = 3 };

static_assert(static_cast<std::uint8_t>(SetupPhase::Connecting) == static_cast<std::uint8_t>(TransferPhase::Connecting));
static_assert(static_cast<std::uint8_t>(SetupPhase::Downloading) == static_cast<std::uint8_t>(TransferPhase::Receiving));
static_assert(static_cast<std::uint8_t>(SetupPhase::Installing) == static_cast<std::uint8_t>(TransferPhase::Received));

// The stored phase; a value of 4 or more reads as Connecting.
SetupPhase read_phase(const ProgressState& progress);
void write_phase(ProgressState& progress, SetupPhase phase);

}  // namespace kestrove
