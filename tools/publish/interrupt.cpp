/*
 * Keeps one process-wide flag that signal or console handlers raise and long work polls. The guard
 * clears it and installs the handlers when made, and takes them out when destroyed; a second live
 * guard would share the flag and overwrite the saved signal actions.
 */
#include "interrupt.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace kestrove::publish {
namespace {

std::atomic<bool> interrupted{false};

#ifdef _WIN32
// Ends the wait of a closing console early. Without it the handler gives up after 40 sleeps of 100
// ms, about 4 seconds.
std::atomic<bool> cleaned{false};

BOOL WINAPI on_console_event(DWORD event) {
    interrupted = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the clean-up a few seconds first.
        for (int i = 0; i < 40 && !cleaned.load(); ++i) ::Sleep(100);
    }
    // TRUE marks the event as handled, so the default handler, which would end the process, is not
    // called.
    return TRUE;
}
#else
struct sigaction previous_int {};
struct sigaction previous_term {};

extern "C" void on_signal(int) { interrupted = true; }
#endif

}  // namespace

InterruptGuard::InterruptGuard() {
    interrupted = false;
#ifdef _WIN32
    cleaned = false;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
#endif
}

InterruptGuard::~InterruptGuard() {
#ifdef _WIN32
    cleaned = true;
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
#endif
}

const std::atomic<bool>& InterruptGuard::flag() const { return interrupted; }

void InterruptGuard::cleaned_up() {
#ifdef _WIN32
    cleaned = true;
#endif
}

}  // namespace kestrove::publish
