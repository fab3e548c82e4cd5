#pragma once
// The progress of a package download: written by the download, read (and cancelled)
// by the setup window. Owned by whoever runs the download (the setup run for its own).

#include <atomic>
#include <cstdint>

namespace kestrove {

// How far the download has come: connecting, receiving the package's bytes, all of
// them received.
enum class TransferPhase : std::uint8_t { Connecting = 0, Receiving = 1, Received = 2 };

struct ProgressState {
    // A TransferPhase, written by the download; its owner may store later phases of
    // its own above those (the setup's, setup/setup_phase.hpp).
    std::atomic<std::uint8_t> phase{0};
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<bool> cancel_requested{false};   // set only by the setup window
};

// The stored phase; a value above Received reads as Connecting.
TransferPhase read_transfer_phase(const ProgressState& progress);
void write_transfer_phase(ProgressState& progress, TransferPhase phase);

}  // namespace kestrove
