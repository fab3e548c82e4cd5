#pragma once
// One attempt at the package download: a worker thread receives the answer into the
// partial file while the calling thread watches it for silence and for the user's cancel.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "net/progress_state.hpp"
#include "base/result.hpp"
#include "common/timing.hpp"
#include "system/win_handles.hpp"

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
// set. Returns success when the body ended cleanly, or the failure: not_reached of
// http_get's, HttpStatus "the package could not be fetched (HTTP {status})" (or the
// log-on refusal), the body's read failure, sent_too_much, or LocalFile.
[[nodiscard]] Result<void, NetError> receive_package(const HttpClient& client, const std::string& url,
                                                     const std::filesystem::path& partial_path,
                                                     std::uint64_t offset, std::uint64_t size,
                                                     AttemptShared& shared, ProgressState& progress);

// Runs one attempt: starts a worker thread running receive_package (never joined: it
// holds its own share of the client and of the attempt's record) and watches it every
// timing.download_poll. Returns the worker's outcome; Cancelled "cancelled" when
// progress.cancel_requested is seen; Stalled (see StallWatch) once fewer than
// timing.stall_min_bytes were written in the last timing.stall_limit; Other "the
// download ended without an answer" when the worker ended without one. Once it has
// returned, that attempt's worker never writes to the partial file or to progress
// again (progress need only outlive the call).
[[nodiscard]] Result<void, NetError> download_attempt(const HttpClient& client, const std::string& url,
                                                      const std::filesystem::path& partial_path,
                                                      std::uint64_t offset, std::uint64_t size,
                                                      const Timing& timing, ProgressState& progress);

// The work of one attempt on its worker thread: it writes only while shared.stop is
// unset (checked under shared.lock) and counts what it writes in shared.attempt_bytes.
// It owns copies of whatever it uses (it may outlive the call).
using AttemptBody = std::function<Result<void, NetError>(AttemptShared& shared)>;

// The watch of download_attempt around any body: runs it on a detached worker thread
// and returns its outcome, Cancelled, Stalled or Other "the download ended without an
// answer", with the same rules. Once it has returned, the body never writes again.
[[nodiscard]] Result<void, NetError> watched_attempt(AttemptBody body, const Timing& timing,
                                                     ProgressState& progress);

// The stall rule: an attempt is stalled when, over the last timing.stall_limit, fewer
// than timing.stall_min_bytes arrived, counted from the attempt's start (the answer
// head's wait included): it is looked at from one whole window after the start on.
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    StallWatch(const Timing& timing, Clock::time_point start);

    // Records the bytes written by now; gives Stalled once the attempt is stalled:
    // "nothing arrived for {seconds} seconds", or "only {n} bytes arrived in {seconds}
    // seconds" (the window in whole seconds).
    std::optional<NetError> look(Clock::time_point now, std::uint64_t written);

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t written;
    };
    const Timing& timing_;
    std::deque<Sample> samples_;
};

// What a worker returns when its watchdog has already given the attempt up; nobody
// reads it.
NetError given_up();

// TooLarge "the server sent more than the release says": a body longer than it may be.
NetError sent_too_much();

// How a file is opened for an answer's body: cut to length 0, or for appending at its
// end to the file that is there (a vanished one fails, with the system's error, rather
// than taking the rest alone). Every sharing is allowed, so that a worker of an earlier
// attempt that still lingers with the file open stands in the way neither of this open
// nor of a later rename.
enum class AnswerFile { FromStart, Appended };
[[nodiscard]] FileHandle open_answer_file(const std::filesystem::path& path, AnswerFile how);

// Whether a body may end before its limit (a package's size is checked later) or
// must end exactly at it (a range).
enum class BodyLength { AtMost, Exactly };

// The worker's write loop: reads the rest of answer's body and writes it into file
// while shared.stop is unset (checked under shared.lock), counting from count. More
// than limit bytes in all fail with sent_too_much; with Exactly, a body that ends short
// fails with CutOff "the answer ended early". What it writes is counted in
// shared.attempt_bytes and progress.bytes_received.
[[nodiscard]] Result<void, NetError> write_answer_body(HttpAnswer& answer, HANDLE file, std::uint64_t count,
                                                       std::uint64_t limit, BodyLength length,
                                                       AttemptShared& shared, ProgressState& progress);

// Between failed attempt n and the next one of the same call: logs "download cut off
// ({error}); continuing" and pauses n times timing.pause_unit through timing.pause.
void pause_after_attempt(const NetError& error, int attempt, const Timing& timing);

}  // namespace kestrove
