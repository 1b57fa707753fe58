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

// The body of the exit-code monitor thread: makes the FIFO (mode 0600) and reads one code per writer
// until it reads 99; then closes the link, clears g_boIsSDKRunning and g_boAlive and removes the FIFO.
// A name that is not this user's FIFO is refused, as when it cannot be opened: a second later the
// monitor tries again.
void MoniterSDKExitStatus();

} // namespace kolt_agent
