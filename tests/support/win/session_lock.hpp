#pragma once
// One named lock per test session for end-to-end tests that change what all programs
// of the Wine prefix share: the current user's registry, shortcuts and stored
// credentials, or message boxes answered by caption. Tests that hold it run one at a
// time even when CTest runs several at once.

#include "system/win_handles.hpp"

namespace kestrove::test {

class SessionLock {
public:
    // Waits until no other test holds the lock.
    SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
    ~SessionLock();

private:
    KernelHandle mutex_;
};

}  // namespace kestrove::test
