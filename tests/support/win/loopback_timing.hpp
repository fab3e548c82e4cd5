#pragma once
// The update client's limits and pauses made short for tests against the loopback
// server (test_http_server.hpp), so that a refusal or a stall shows in about a second.

#include <chrono>

#include "common/timing.hpp"

namespace kestrove::test {

// Connecting within 2 s, the release query's head and body each within query_limit,
// the download looked at every 50 ms and stalled after 1 s, pauses of 50 ms a unit.
inline Timing loopback_timing(std::chrono::milliseconds query_limit) {
    using namespace std::chrono_literals;
    Timing timing;
    timing.connect_limit = 2s;
    timing.query_head_limit = query_limit;
    timing.query_body_limit = query_limit;
    timing.download_poll = 50ms;
    timing.stall_limit = 1s;
    timing.pause_unit = 50ms;
    return timing;
}

}  // namespace kestrove::test
