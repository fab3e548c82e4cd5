#pragma once
// Polling for something another process does.

#include <chrono>
#include <functional>

namespace kestrove::test {

// Asks done every 100 ms until it answers true (then true) or the limit has passed
// (then false).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace kestrove::test
