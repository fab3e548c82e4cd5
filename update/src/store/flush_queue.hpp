#pragma once
// Flushing the files of an unpack to the disk, on threads of their own.
//
// A release's every file must be on the disk before the state names the release: a
// power cut shortly after could otherwise leave files that the app starts from empty
// or zero-filled (file systems journal their own records, not the data). Flushing is
// waiting for the disk, not work, so the writer hands each written file over, still
// open, and goes on with the next entry while these threads flush and close it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system/os.hpp"

namespace kestrove {

class FlushQueue {
public:
    // How many written files may wait for their flush at once; the writer waits when
    // that many do, until half as many are left.
    static constexpr std::size_t MAX_WAITING = 64;
    static constexpr std::size_t RESUME_AT = MAX_WAITING / 2;
    // Flushes under way at once: a flush mostly waits for the disk, and the disk
    // takes several at a time.
    static constexpr std::size_t THREADS = 4;
    // An idle thread is woken only once this many files wait for each thread at work,
    // itself included (and every one at finish()): waking a thread costs a round trip
    // to the Wine server there, as much as opening a file, and files come much faster
    // than one thread flushes them.
    static constexpr std::size_t WAKE_AT = 4;

    // Starts the threads. When no thread can be started, add() flushes and closes on
    // the caller's thread.
    FlushQueue();
    // Stops the threads; files not flushed yet are closed (an unpack that fails leaves
    // its folder to be removed).
    ~FlushQueue();
    FlushQueue(const FlushQueue&) = delete;
    FlushQueue& operator=(const FlushQueue&) = delete;

    // Hands a written file over to be flushed and closed.
    void add(NativeFile file);

    // Waits until every file handed over so far is flushed and closed. Fails with the
    // system's text of the first flush or close that failed (again at every later call).
    [[nodiscard]] Result<void, std::string> finish();

private:
    void run();
    void flush_and_close(NativeFile& file);

    std::mutex mutex_;
    std::condition_variable work_;  // idle threads wait here
    std::condition_variable room_;  // the writer waits here for room
    std::condition_variable done_;  // finish() waits here
    std::deque<NativeFile> waiting_;
    std::size_t busy_ = 0;          // files taken by a thread and not done yet
    std::size_t idle_ = 0;          // threads waiting for work
    std::size_t wakes_ = 0;         // idle threads woken that have not run yet
    bool writer_waiting_ = false;
    bool finishing_ = false;        // finish() waits: every waiting file is worth a wake
    std::optional<std::string> failure_;
    bool stop_asked_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kestrove
