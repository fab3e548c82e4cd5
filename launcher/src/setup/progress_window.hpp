#pragma once
// The progress window shown while the setup fetches and installs the release. It
// runs on a thread of its own and follows the progress record it was opened with.

#include <memory>
#include <thread>

#include "net/progress_state.hpp"

namespace kestrove {

struct ProgressShared;

// The window's thread, and the close request it shares with the setup. Move-only;
// dropping a running handle closes the window and waits for its thread, as
// close_progress_window does.
class ProgressWindow {
public:
    ProgressWindow();
    ProgressWindow(ProgressWindow&& other) noexcept;
    ProgressWindow& operator=(ProgressWindow&& other) noexcept;
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
    ~ProgressWindow();

    // Whether a window thread was started and not yet waited for.
    bool running() const { return thread_.joinable(); }

private:
    friend ProgressWindow open_progress_window(ProgressState& progress);
    friend void close_progress_window(ProgressWindow window);
    void close();

    std::unique_ptr<ProgressShared> shared_;  // outlives the thread, which is joined first
    std::thread thread_;
};

// Makes a new close request (not set) and starts the thread "setup-window", which makes the
// window, shows it and runs it until the close request; returns at once. The window
// shows progress and sets its cancel request; progress must outlive the window. When the
// window cannot be made the thread logs "the setup window could not be made;
// installing without it" and ends. When the thread cannot be started, the handle
// is empty and nothing is shown.
ProgressWindow open_progress_window(ProgressState& progress);

// Sets the close request and waits until the window's thread has ended: the
// window notices the request at its next timer tick (every 100 ms).
void close_progress_window(ProgressWindow window);

}  // namespace kestrove
