#pragma once

#include <thread>

namespace kolt_agent {

// The supervision loop with the threads it owns: the start thread and the receive thread of the link, at
// most one of each at a time.
class CSupervisor {
public:
    CSupervisor() = default;
    ~CSupervisor();
    CSupervisor(const CSupervisor&) = delete;
    CSupervisor& operator=(const CSupervisor&) = delete;

    // Runs cycles, each followed by the pause of one period, while g_boAlive is set; joins its threads.
    void Run();

    // One cycle: check the service, start it when missing, link and register when not linked, heartbeat.
    void Cycle();

private:
    void StopService();
    static void Join(std::thread& thread);

    std::thread m_startThread;
    std::thread m_receiveThread;
};

} // namespace kolt_agent
