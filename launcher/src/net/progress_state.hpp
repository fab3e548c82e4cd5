#pragma once
// The progress of a package download: written by the download, read (and cancelled)
// by the setup window. Owned by whoever runs the download (the setup run for its own).

#include <atomic>
#include <cstdint>

namespace kestrove {

enum class SetupPhase : std::uint8_t { Connecting = 0, Downloading = 1, Installing = 2, Starting = 3 };

struct ProgressState {
    std::atomic<std::uint8_t> phase{0};          // a SetupPhase; read it with read_phase
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<bool> cancel_requested{false};   // set only by the setup window
};

// The stored phase; a value of 4 or more reads as Connecting.
SetupPhase read_phase(const ProgressState& progress);
void write_phase(ProgressState& progress, SetupPhase phase);

}  // namespace kestrove
