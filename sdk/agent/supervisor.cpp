#include "sdk/agent/supervisor.h"

#include "sdk/agent/agent_link.h"
#include "sdk/agent/agent_state.h"
#include "sdk/agent/sdk_control.h"

namespace kolt_agent {

CSupervisor::~CSupervisor() {
    Join(m_startThread);
    Join(m_receiveThread);
}

void CSupervisor::Join(std::thread& thread) {
    if (thread.joinable()) thread.join();
}

void CSupervisor::Run() {
    while (g_boAlive) {
        Cycle();
        Pauses().Pause(Timing().cycle, [] { return !g_boAlive; });
    }
    Join(m_startThread);
    Join(m_receiveThread);
}

void CSupervisor::StopService() {
    CloseWebSocket();
    Join(m_receiveThread);
    // A link that failed because the agent is ending says nothing about the service, which keeps running.
    if (g_boAlive) TerminateSDK();
}

void CSupervisor::Cycle() {
    if (IsSDKRunning()) {
        g_boIsSDKRunning = true;
        if (!LinkExists()) {
            Join(m_receiveThread);
            if (CreateWebSocketConnection()) {
                // Cleared before the new receive thread exists, so a give-up of that thread is never lost.
                g_boWSNoResponse = false;
                m_receiveThread = std::thread(WebSocketReceiveResponse);
                if (!AgentRegister()) StopService();
            } else {
                // Releases only the TLS state of the attempt: no link was made.
                CloseWebSocket();
                if (g_boAlive) TerminateSDK();
            }
        }
    } else {
        g_boIsSDKRunning = false;
        CloseWebSocket();
        Join(m_startThread);
        m_startThread = std::thread(StartKOLTSDK);
    }

    if (g_boIsSDKRunning && LinkExists()) {
        if (!SendHeartBeatMsgtoServer() || g_boWSNoResponse) StopService();
    }
}

} // namespace kolt_agent
