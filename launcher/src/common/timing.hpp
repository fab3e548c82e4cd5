#pragma once
// The waits and limits of the update client and of the app's start and watch, in one
// record. The defaults are the product's values; the shipped program always uses them.
// Tests pass shorter ones. (The release store's own short pauses, and the app question's
// wait for its cancel file, stay beside the code that makes them.)

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace kestrove {

using std::chrono::milliseconds;

struct Timing {
    // Update client
    milliseconds connect_limit{10000};        // establishing a connection, every request
    milliseconds query_head_limit{30000};     // release query: until the answer head
    milliseconds query_body_limit{30000};     // release query: reading the answer body
    milliseconds download_poll{200};          // the download watchdog's poll interval
    milliseconds stall_limit{60000};          // STALL_LIMIT: the stall rule's window
    std::uint64_t stall_min_bytes{1024};      // fewer bytes than this in any window: stalled
    milliseconds pause_unit{2000};            // pause after failed attempt n is n times this
    // How the download pauses between attempts: the product sleeps; tests see the pauses.
    std::function<void(milliseconds)> pause = [](milliseconds length) { std::this_thread::sleep_for(length); };
    // Field reports
    milliseconds report_limit{5000};          // one report's request, from start to answer
    // App start and watch
    milliseconds up_timeout{60000};           // UP_TIMEOUT
    milliseconds watch_poll{200};             // WATCH_POLL
};

// The product's values.
inline const Timing& product_timing() {
    static const Timing timing{};
    return timing;
}

}  // namespace kestrove
