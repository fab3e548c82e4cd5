#include "session_lock.hpp"

namespace kestrove::test {

SessionLock::SessionLock() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\KestroveTests.SessionLock")) {
    // An abandoned lock (a test that crashed) is taken over as well.
    if (mutex_) ::WaitForSingleObject(mutex_.get(), INFINITE);
}

SessionLock::~SessionLock() {
    if (mutex_) ::ReleaseMutex(mutex_.get());
}

}  // namespace kestrove::test
