// sdkstarter: opens the service application KOLTSDK unless the older service VarnickSDK runs.

#include <unistd.h>

#include "sdk/agent/agent_output.h"
#include "sdk/agent/agent_paths.h"
#include "sdk/agent/process_control.h"

namespace {

constexpr char kOlderService[] = "VarnickSDK";
constexpr char kService[] = "KOLTSDK";

bool isProcessRunning(const char* name) {
    return !kolt_agent::FindProcesses({name, ""}).empty();
}

} // namespace

int main() {
    if (isProcessRunning(kOlderService)) {
        kolt_agent::PrintLine(std::string(kOlderService) + " is Running");
        // A waiting parent sees the low 8 bits of the process id.
        return static_cast<int>(::getpid());
    }
    kolt_agent::PrintLine(std::string("Launching ") + kService + ".app ...");
    const pid_t child = ::fork();
    if (child < 0) {
        kolt_agent::ReportError("fork error");
        return 0;
    }
    if (child == 0) {
        // The child of a single-threaded program: it may do anything before it ends.
        kolt_agent::LaunchDetached(kolt_agent::ServiceExecutable(), kService, kolt_agent::LaunchLockFile());
        ::_exit(0);
    }
    return 0;
}
