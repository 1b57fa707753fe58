#pragma once

// Polling for what no event announces: a condition tested every 5 ms until it holds or time runs out.

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/wait_limit.h"

namespace kolt_test {

// Polls until condition holds, at most timeout; whether it held.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWaitLimit) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace kolt_test
