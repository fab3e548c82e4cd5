/*
 * Polls a condition until a steady-clock deadline; done is asked at least once, even with a zero
 * limit, and again after each sleep.
 */
#include "wait_until.hpp"

#include <thread>

namespace kestrove::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace kestrove::test
