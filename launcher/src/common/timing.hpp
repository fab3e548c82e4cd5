#pragma once
// The waits and limits of the update client and of the app's start and watch, in one
// record. The defaults are the product's values; the shipped program always uses them.
// Tests pass shorter ones. (The release store's own short pauses, and the app question's
// wait for its cancel file, stay beside the code that makes them.)

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "store/app_contract.hpp"

namespace kestrove {

struct Timing {
    // Update client
    std::chrono::milliseconds connect_limit{10000};     // establishing a connection, every request
    std::chrono::milliseconds query_head_limit{30000};  // release query: until the answer head
    std::chrono::milliseconds query_body_limit{30000};  // release query: reading the answer body
    std::chrono::milliseconds download_poll{200};       // the download watchdog's poll interval
    std::chrono::milliseconds stall_limit{60000};       // the stall rule's window
    std::uint64_t stall_min_bytes{1024};                // fewer bytes than this in any window: stalled
    std::chrono::milliseconds pause_unit{2000};         // pause after failed attempt n is n times this
    // How the download pauses between attempts: the product sleeps; tests see the pauses.
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds length) {
        std::this_thread::sleep_for(length);
    };
    // Field reports
    std::chrono::milliseconds report_limit{5000};       // one report's request, from start to answer
    // App start and watch
    std::chrono::milliseconds up_timeout{UP_TIMEOUT};  // a start not up by then ends (a release known good counts as up)
    std::chrono::milliseconds watch_poll{WATCH_POLL};  // how often a starting app is looked at
};

// The product's values.
inline const Timing& product_timing() {
    static const Timing timing{};
    return timing;
}

}  // namespace kestrove
