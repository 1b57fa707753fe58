#pragma once

#include <string>

namespace kolt_agent {

// The service's process name, also the name of its program file.
constexpr char SERVICE_PROCESS_NAME[] = "KOLTSDK";

// Whether a process of this user named "KOLTSDK" runs the service's program.
bool IsSDKRunning();

// The body of the start thread: opens the service application (starts its program unless it runs
// already) without waiting for it. When no child process can be made, reports "fork error" and clears
// g_boIsSDKRunning.
void StartKOLTSDK();

// Sends SIGTERM to the service's processes; clears g_boIsSDKRunning whatever happens. True when the
// signal reached a process.
bool TerminateSDK();

// Asks the user's service manager to enable the agent's unit at every log-in; the result is not used.
void LoadLaunchAgent();

// The agent's log sink: it keeps no log file.
void writeToFile(const std::string& text);

} // namespace kolt_agent
