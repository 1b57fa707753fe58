#pragma once

#include <string_view>

namespace kolt_agent {

// The code that ends the agent.
constexpr int AGENT_EXIT_CODE = 99;
// Bytes taken from each writer of the FIFO.
constexpr int EXIT_CODE_BYTES = 10;

// The code a writer gave: leading white space and a sign allowed, digits up to the first other
// character; text without digits is 0. Values beyond int saturate.
int ParseExitCode(std::string_view text);

// The body of the exit-code monitor thread: makes the FIFO (mode 0600) and reads one code per writer (its
// first ten bytes; the rest of what it writes is dropped) until it reads 99; then clears g_boAlive and
// g_boIsSDKRunning, closes the link and removes the FIFO.
// A name that is not this user's FIFO is refused, as when it cannot be opened: a second later the
// monitor tries again.
void MoniterSDKExitStatus();

} // namespace kolt_agent
