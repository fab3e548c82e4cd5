#pragma once
// Ctrl+C and termination requests while a long command runs: instead of ending the
// process at once, they raise a flag that the work checks, so that it stops and
// removes what it had half written.

#include <atomic>

namespace kestrove::publish {

// While it lives, SIGINT and SIGTERM (POSIX) or Ctrl+C, Ctrl+Break and the console's
// close (Windows) set raised() instead of ending the process; the earlier handling
// comes back when it ends. One at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The flag: true once an interruption came.
    const std::atomic<bool>& flag() const;
    bool raised() const { return flag().load(); }
    // Tells a waiting console handler that the clean-up is done (Windows: the system
    // ends the process once the handler of a console close returns).
    void cleaned_up();
};

}  // namespace kestrove::publish
