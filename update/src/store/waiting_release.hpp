#pragma once
// A release left waiting in the packages folder (packages\{channel}.json beside its
// package or its staged files), read back and verified.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/manifest.hpp"
#include "store/verify.hpp"

namespace kestrove {

// The waiting envelope exactly as it was left, and the manifest verified from it.
struct WaitingRelease {
    Release release;
    Manifest manifest;
};

// Why there is no verified waiting release: no envelope could be read (none there, or
// unreadable for now), or the one there is damaged (too large, not an envelope, or
// refused by verify_release).
enum class WaitingFault { Absent, Damaged };

// Reads the channel's waiting envelope, packages\{channel}.json (an envelope above
// MAX_ENVELOPE_SIZE is Damaged without being read further), and verifies it with keys
// for the channel. Writes nothing: the caller decides what becomes of a damaged one.
Result<WaitingRelease, WaitingFault> read_waiting_release(const std::filesystem::path& root, std::string_view channel,
                                                          const std::vector<TrustedKey>& keys);

}  // namespace kestrove
