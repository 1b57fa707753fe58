// KOLTAgent: keeps the service KOLTSDK running and registered with its UI bridge, until a writer of the
// exit-code FIFO ends it with the code 99.

#include <signal.h>

#include <thread>

#include "sdk/agent/exit_code_monitor.h"
#include "sdk/agent/sdk_control.h"
#include "sdk/agent/supervisor.h"

int main() {
    // A peer that goes away must fail a send, not end the agent. The service starts with the default.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread monitor(kolt_agent::MoniterSDKExitStatus);
    kolt_agent::LoadLaunchAgent();
    {
        kolt_agent::CSupervisor supervisor;
        supervisor.Run();
    }
    monitor.join();
    return 0;
}
