/*
 * Flushes and closes written files on up to four threads, fed by add() through waiting_. A full
 * queue holds the writer back, and finish() waits until the queue is empty and no thread has a
 * file in hand. Counters under mutex_ decide when a thread is woken, and the first failure is kept
 * for finish() to report.
 */
#include "store/flush_queue.hpp"

#include <system_error>

namespace kestrove {

FlushQueue::FlushQueue() {
    try {
        for (std::size_t i = 0; i < THREADS; ++i) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        // Fewer threads (none: add() does the work itself).
    }
}

FlushQueue::~FlushQueue() {
    {
        const std::lock_guard lock(mutex_);
        stop_asked_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // What is still waiting is closed by its owner going away, unflushed.
}

// Takes mutex_ itself, so callers must not hold it. The file is closed even when its flush failed.
void FlushQueue::flush_and_close(NativeFile& file) {
    auto flushed = flush_file(file);
    auto closed = close_file(file);
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    if (!flushed) {
        failure_ = flushed.error().text;
    } else if (!closed) {
        failure_ = closed.error().text;
    }
}

void FlushQueue::add(NativeFile file) {
    if (threads_.empty()) {
        flush_and_close(file);
        return;
    }
    std::unique_lock lock(mutex_);
    if (waiting_.size() >= MAX_WAITING) {
        writer_waiting_ = true;
        room_.wait(lock, [&] { return waiting_.size() <= RESUME_AT; });
        writer_waiting_ = false;
    }
    waiting_.push_back(std::move(file));
    const std::size_t running = threads_.size() - idle_ + wakes_;  // at work or woken
    // With all four threads idle, the first is woken at the 4th waiting file; with one running,
    // the next needs 8 waiting.
    if (idle_ > wakes_ && waiting_.size() >= WAKE_AT * (running + 1)) {
        ++wakes_;
        lock.unlock();
        work_.notify_one();
    }
}

Result<void, std::string> FlushQueue::finish() {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    work_.notify_all();
    done_.wait(lock, [&] { return waiting_.empty() && busy_ == 0; });
    finishing_ = false;
    if (failure_) return fail(*failure_);
    return {};
}

void FlushQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_asked_) return;
        if (waiting_.empty()) {
            ++idle_;
            // Waiting files alone do not end this sleep: add() must have granted a wake, or
            // finish() must be waiting for them.
            work_.wait(lock, [&] { return stop_asked_ || wakes_ > 0 || (finishing_ && !waiting_.empty()); });
            --idle_;
            if (wakes_ > 0) --wakes_;
            continue;
        }
        NativeFile file = std::move(waiting_.front());
        waiting_.pop_front();
        // Raised under the same lock as the pop, so finish() cannot see an empty queue while this
        // file is still unflushed.
        ++busy_;
        const bool room = writer_waiting_ && waiting_.size() <= RESUME_AT;
        lock.unlock();
        if (room) room_.notify_one();
        flush_and_close(file);
        lock.lock();
        --busy_;
        if (finishing_ && waiting_.empty() && busy_ == 0) done_.notify_all();
    }
}

}  // namespace kestrove
