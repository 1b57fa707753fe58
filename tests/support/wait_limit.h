#pragma once

// How long a test waits for an event before it gives up: far above the slowest honest run on a loaded
// machine, so that only a hang reaches it. A wait for something that must not happen takes its own,
// short limit.

#include <chrono>

namespace kolt_test {

inline constexpr std::chrono::seconds kWaitLimit{60};
inline constexpr int kWaitLimitMs = 60000;

} // namespace kolt_test
