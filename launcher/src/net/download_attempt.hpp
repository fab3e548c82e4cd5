#pragma once
// One attempt at the package download: a worker thread receives the answer into the
// partial file while the calling thread watches it for silence and for the user's cancel.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "common/timing.hpp"
#include "net/http_client.hpp"
#include "net/progress_state.hpp"

namespace kestrove {

// The largest read from the answer body; the one buffer of an attempt has this size.
inline constexpr std::size_t DOWNLOAD_CHUNK = 65536;

// Made fresh for each attempt and shared by its watchdog and its worker.
struct AttemptShared {
    std::atomic<std::uint64_t> attempt_bytes{0};  // bytes this attempt's worker has written
    std::mutex lock;                              // guards stop and every change to the partial file
    bool stop = false;                            // set by the watchdog when it gives up; never cleared
};

// The worker's body: GET url (with "Range: bytes={offset}-" when offset > 0) and write
// the answer into the partial file: 200 starts it again from byte 0, 206 appends to it.
// It writes nothing (and touches neither the file nor progress) once shared.stop is
// set. Returns success when the body ended cleanly, or the message text of the
// failure.
[[nodiscard]] Result<void, std::string> receive_package(const HttpClient& client, const std::string& url,
                                                        const std::filesystem::path& partial_path,
                                                        std::uint64_t offset, std::uint64_t size,
                                                        AttemptShared& shared, ProgressState& progress);

// Runs one attempt: starts a worker thread running receive_package (never joined: it
// holds its own share of the client and of the attempt's record) and watches it every
// timing.download_poll. Returns the worker's outcome; "cancelled" when
// progress.cancel_requested is seen; "nothing arrived for {seconds} seconds" or "only
// {n} bytes arrived in {seconds} seconds" once fewer than timing.stall_min_bytes were
// written in the last timing.stall_limit (looked at from one whole window after the
// start, so a slow head counts too); "the download ended without an
// answer" when the worker ended without one. Once it has returned, that attempt's
// worker never writes to the partial file or to progress again (progress need only
// outlive the call).
[[nodiscard]] Result<void, std::string> download_attempt(const HttpClient& client, const std::string& url,
                                                         const std::filesystem::path& partial_path,
                                                         std::uint64_t offset, std::uint64_t size,
                                                         const Timing& timing, ProgressState& progress);

// The work of one attempt on its worker thread: it writes only while shared.stop is
// unset (checked under shared.lock) and counts what it writes in shared.attempt_bytes.
// It owns copies of whatever it uses (it may outlive the call).
using AttemptBody = std::function<Result<void, std::string>(AttemptShared& shared)>;

// The watch of download_attempt around any body: runs it on a detached worker thread
// and returns its outcome, "cancelled", a stall's text or "the download ended without
// an answer", with the same rules. Once it has returned, the body never writes again.
[[nodiscard]] Result<void, std::string> watched_attempt(AttemptBody body, const Timing& timing,
                                                        ProgressState& progress);

}  // namespace kestrove
