#include "net/download_attempt.hpp"

#include <windows.h>

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "system/os.hpp"
#include "system/win_handles.hpp"

namespace kestrove {
namespace {

using Outcome = Result<void, NetError>;
using Clock = std::chrono::steady_clock;
using Kind = NetError::Kind;

// Taking the lock waits for a write that is already under way; the worker's next check then finds
// stop set. The caller may therefore measure the partial file or start another attempt as soon as
// this returns.
Outcome give_up(AttemptShared& shared, NetError error) {
    const std::lock_guard<std::mutex> hold(shared.lock);
    shared.stop = true;
    return fail(std::move(error));
}

// Writes the received bytes at the file's position, or fails with LocalFile.
Result<void, NetError> write_received(HANDLE file, std::string_view bytes) {
    // WriteFile takes a 32-bit length and reports how much it wrote, so the bytes go out in pieces
    // of at most 1 GiB and the view shrinks by what was really written.
    while (!bytes.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) {
            return fail(NetError::last_file());
        }
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace

// The first sample, 0 bytes at the start, anchors the first window, so time spent waiting for the
// answer's head counts as silence.
StallWatch::StallWatch(const Timing& timing, Clock::time_point start) : timing_(timing) {
    samples_.push_back({start, 0});
}

// Compares the bytes written now with those at the window's start. With a 30-second window and
// looks at 0, 10, 20, 30 and 40 seconds, the last look drops the sample of second 0 and measures
// from that of second 10.
std::optional<NetError> StallWatch::look(Clock::time_point now, std::uint64_t written) {
    samples_.push_back({now, written});
    const Clock::time_point window_start = now - timing_.stall_limit;
    // The oldest sample kept is the last one at or before the window's start.
    while (samples_.size() > 1 && samples_[1].at <= window_start) samples_.pop_front();
    if (samples_.front().at > window_start) return std::nullopt;  // not a whole window yet
    const std::uint64_t arrived = written - samples_.front().written;
    if (arrived >= timing_.stall_min_bytes) return std::nullopt;
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timing_.stall_limit).count());
    if (arrived == 0) return NetError::of(Kind::Stalled, "nothing arrived for " + seconds + " seconds");
    return NetError::of(Kind::Stalled, "only " + std::to_string(arrived) + " bytes arrived in " + seconds + " seconds");
}

NetError given_up() { return NetError::of(Kind::Other, "given up"); }

NetError sent_too_much() { return NetError::of(Kind::TooLarge, "the server sent more than the release says"); }


FileHandle open_answer_file(const std::filesystem::path& path, AnswerFile how) {
    const bool from_start = how == AnswerFile::FromStart;
    // FILE_APPEND_DATA without general write access makes Windows put each write at the current
    // end of the file, so a resumed body needs no seek. A handle opened from the start begins at
    // position 0 of an emptied file.
    return FileHandle(::CreateFileW(path.c_str(), from_start ? GENERIC_WRITE : FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    from_start ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The count starts at the body's position in the whole package, so it can be held against the full
// size. Resuming at 6,000 with a limit of 10,000, a read of 3,000 gives 9,000 and is written;
// another 3,000 would give 12,000 and fails before any of it reaches the file.
Result<void, NetError> write_answer_body(HttpAnswer& answer, HANDLE file, std::uint64_t count, std::uint64_t limit,
                                         BodyLength length, AttemptShared& shared, ProgressState& progress) {
    std::vector<char> buffer(DOWNLOAD_CHUNK);
    for (;;) {
        // The read happens outside the lock because it can block for long, and give_up would have
        // to wait for it.
        Result<std::size_t, NetError> got = answer.read(buffer.data(), buffer.size());
        if (!got) return fail(std::move(got).error());
        if (*got == 0) {
            if (length == BodyLength::Exactly && count != limit) {
                return fail(NetError::of(Kind::CutOff, "the answer ended early"));
            }
            return {};
        }
        count += *got;
        if (count > limit) return fail(sent_too_much());
        // The lock covers the check and the write together; otherwise stop could be set between
        // them and bytes would still land in a file that a later attempt is using.
        const std::lock_guard<std::mutex> hold(shared.lock);
        if (shared.stop) return fail(given_up());
        if (auto written = write_received(file, std::string_view(buffer.data(), *got)); !written) {
            return fail(written.error());
        }
        // Counted under the lock too, so that nothing of a given-up attempt changes
        // the figures after its watchdog has returned.
        shared.attempt_bytes.fetch_add(*got, std::memory_order_release);
        progress.bytes_received.fetch_add(*got, std::memory_order_release);
    }
}

// The pause grows with the attempt's number: one unit after the first failure, two after the
// second, three after the third.
void pause_after_attempt(const NetError& error, int attempt, const Timing& timing) {
    log_line("download cut off (" + error.message() + "); continuing");
    timing.pause(timing.pause_unit * attempt);
}

Outcome receive_package(const HttpClient& client, const std::string& url, const std::filesystem::path& partial_path,
                        std::uint64_t offset, std::uint64_t size, AttemptShared& shared, ProgressState& progress) {
    // The range is left open at its end: an offset of 4096 gives "Range: bytes=4096-".
    const std::string range = offset > 0 ? "Range: bytes=" + std::to_string(offset) + "-" : std::string();
    Result<HttpAnswer, NetError> answer = http_get(client, url, range, RequestLimits{});
    if (!answer) return fail(not_reached(answer.error()));
    const unsigned status = answer->status();
    if (std::optional<NetError> refused = log_on_refusal(status)) return fail(std::move(*refused));
    // Other statuses leave before the file is opened, so the body of an error page never mixes
    // with package bytes already received.
    if (status != 200 && status != 206) return fail(NetError::http_status(status, "the package could not be fetched"));

    // A 200 answer carries the whole package whatever was asked; a 206 answer is
    // appended whatever its Content-Range says.
    std::uint64_t count = status == 200 ? 0 : offset;
    FileHandle file;
    {
        // Opening needs the lock as much as writing does, since opening from the start empties the
        // file. The progress figure is set again because a 200 answer to a resumed request drops
        // it from offset to 0.
        const std::lock_guard<std::mutex> hold(shared.lock);
        if (shared.stop) return fail(given_up());
        file = open_answer_file(partial_path, status == 200 ? AnswerFile::FromStart : AnswerFile::Appended);
        if (!file) return fail(NetError::last_file());
        progress.bytes_received.store(count, std::memory_order_release);
    }

    return write_answer_body(*answer, file.get(), count, size, BodyLength::AtMost, shared, progress);
}

Outcome download_attempt(const HttpClient& client, const std::string& url, const std::filesystem::path& partial_path,
                         std::uint64_t offset, std::uint64_t size, const Timing& timing, ProgressState& progress) {
    // The worker may outlive this call, so it captures copies of the client, the address and the
    // path. Progress goes in as a bare pointer, which holds up because the worker does not follow
    // it after stop is set.
    return watched_attempt(
        [client, url, partial_path, offset, size, progress = &progress](AttemptShared& shared) {
            return receive_package(client, url, partial_path, offset, size, shared, *progress);
        },
        timing, progress);
}

Outcome watched_attempt(AttemptBody body, const Timing& timing, ProgressState& progress) {
    auto shared = std::make_shared<AttemptShared>();
    std::promise<Outcome> sender;
    std::future<Outcome> receiver = sender.get_future();
    try {
        std::thread worker([body = std::move(body), shared, sender = std::move(sender)]() mutable {
            try {
                sender.set_value(body(*shared));
            } catch (...) {
                // The sender goes away unused: the watchdog sees the channel closed.
            }
        });
        // Joining would keep the caller waiting on a worker blocked in the network. The future
        // comes from a promise, so its destructor does not wait either.
        worker.detach();
    } catch (const std::system_error& error) {
        return fail(NetError::of(Kind::Other, "the download could not be started (" + error_code_text(error.code()) + ")",
                                 static_cast<unsigned long>(error.code().value())));
    }

    StallWatch watch(timing, Clock::now());
    for (;;) {
        // This wait sets the pace of the polling. The outcome is looked at before the cancel and
        // the stall, so a finished attempt keeps its own result.
        if (receiver.wait_for(timing.download_poll) == std::future_status::ready) {
            // If the body threw, the promise was destroyed without a value and get() throws
            // future_error for the broken promise.
            try {
                return receiver.get();
            } catch (const std::future_error&) {
                return fail(NetError::of(Kind::Other, "the download ended without an answer"));
            }
        }
        if (progress.cancel_requested.load(std::memory_order_acquire)) {
            return give_up(*shared, NetError::of(Kind::Cancelled, "cancelled"));
        }
        // This counts from 0 in each attempt and leaves out the resumed offset, so bytes from
        // earlier attempts cannot hide a stall.
        const std::uint64_t written = shared->attempt_bytes.load(std::memory_order_acquire);
        if (std::optional<NetError> stalled = watch.look(Clock::now(), written)) {
            return give_up(*shared, std::move(*stalled));
        }
    }
}

}  // namespace kestrove
