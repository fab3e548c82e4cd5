/*
 * Flushes and closes written files on background threads so that the writer need not wait for each
 * flush. add() queues an open file, run() takes it out and passes it to flush_and_close(), and
 * finish() waits until nothing is queued or under way and reports the first failure kept. The
 * waits share changed_, so a change is announced with notify_all; waking just one could pick a
 * thread whose condition still does not hold.
 */
#include "store/files_flushed.hpp"

#include <system_error>

namespace kestrove {

FilesFlushed::FilesFlushed() {
    try {
        for (std::size_t i = 0; i < THREADS; ++i) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        // Fewer threads (none: add() does the work itself).
    }
}

FilesFlushed::~FilesFlushed() {
    {
        const std::lock_guard lock(mutex_);
        stop_asked_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // What is still waiting is closed by its owner going away, unflushed.
}

void FilesFlushed::flush_and_close(NativeFile& file) {
    // Runs without the lock, so several files can be flushed at once; the close is tried even
    // after a failed flush, whose error takes precedence.
    auto flushed = flush_file(file);
    auto closed = close_file(file);
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    if (!flushed) {
        failure_ = flushed.error();
    } else if (!closed) {
        failure_ = closed.error();
    }
}

void FilesFlushed::add(NativeFile file) {
    if (threads_.empty()) {
        flush_and_close(file);
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < MAX_WAITING; });
    waiting_.push_back(std::move(file));
    lock.unlock();
    changed_.notify_all();
}

Result<void, std::string> FilesFlushed::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.empty() && busy_ == 0; });
    if (failure_) return fail(*failure_);
    return {};
}

void FilesFlushed::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_asked_ || !waiting_.empty(); });
        if (stop_asked_) return;
        NativeFile file = std::move(waiting_.front());
        waiting_.pop_front();
        // Counted under the same lock that took the file out, or finish() could see an empty queue
        // and return before this file is flushed.
        ++busy_;
        lock.unlock();
        changed_.notify_all();  // room for the writer
        flush_and_close(file);
        lock.lock();
        --busy_;
        changed_.notify_all();  // finish() may be waiting
    }
}

}  // namespace kestrove
