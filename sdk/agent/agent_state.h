#pragma once

#include <openssl/provider.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kolt_agent {

class CLinkConnection;

// The agent's process-wide state, shared by its threads. The flags are atomic; the link itself is made,
// used for sending and closed under g_linkMutex.
extern std::atomic<bool> g_boAlive;
extern std::atomic<bool> g_boIsSDKRunning;
extern std::atomic<bool> g_boWSConnected;
extern std::atomic<bool> g_boAgentRegister;
extern std::atomic<bool> g_boWSNoResponse;
extern std::mutex g_linkMutex;
extern std::shared_ptr<CLinkConnection> g_ptrWebSocket; // under g_linkMutex
extern OSSL_PROVIDER* g_plegacySslProvider;             // under g_linkMutex; never unloaded

// Timing of the agent, read once from the environment: KOLTAGENT_CYCLE_MS (the supervision period, which
// is also the receive thread's pause after each "alive") and KOLTAGENT_CONNECT_DELAY_MS (the wait before
// each connection attempt).
struct AgentTiming {
    std::chrono::milliseconds cycle{30000};
    std::chrono::milliseconds connectDelay{3000};
};
const AgentTiming& Timing();

// Pauses that end early when what they wait for has happened: the end of the agent, the close of a link.
// Wake() is called by whoever changes such a condition.
class CPauses {
public:
    // Waits up to duration or until done() holds; done is tested under the pauses' own lock.
    void Pause(std::chrono::milliseconds duration, const std::function<bool()>& done);
    void Wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};
CPauses& Pauses();

} // namespace kolt_agent
