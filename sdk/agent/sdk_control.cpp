#include "sdk/agent/sdk_control.h"

#include <signal.h>

#include "sdk/agent/agent_output.h"
#include "sdk/agent/agent_paths.h"
#include "sdk/agent/agent_state.h"
#include "sdk/agent/process_control.h"

namespace kolt_agent {

namespace {

ProcessMatch Service() {
    return {SERVICE_PROCESS_NAME, ServiceExecutable()};
}

} // namespace

bool IsSDKRunning() {
    return !FindProcesses(Service()).empty();
}

void StartKOLTSDK() {
    const std::string program = ServiceExecutable();
    switch (LaunchDetached(program, SERVICE_PROCESS_NAME, LaunchLockFile())) {
    case LaunchResult::kForkFailed:
        ReportError("fork error");
        g_boIsSDKRunning = false;
        break;
    case LaunchResult::kExecFailed:
        // What the failed open of a missing application would say; the next cycle's check decides.
        ReportError(("Unable to open " + program).c_str());
        break;
    case LaunchResult::kStarted:
    case LaunchResult::kAlreadyRunning:
        break;
    }
}

bool TerminateSDK() {
    const bool reached = SignalProcesses(Service(), SIGTERM);
    g_boIsSDKRunning = false;
    return reached;
}

void LoadLaunchAgent() {
    RunAndWait({"systemctl", "--user", "enable", "koltagent.service"});
}

void writeToFile(const std::string&) {}

} // namespace kolt_agent
