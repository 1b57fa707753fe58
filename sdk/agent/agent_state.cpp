#include "sdk/agent/agent_state.h"

#include <cerrno>
#include <cstdlib>

#include "sdk/agent/agent_link.h"

namespace kolt_agent {

std::atomic<bool> g_boAlive{true};
std::atomic<bool> g_boIsSDKRunning{false};
std::atomic<bool> g_boWSConnected{false};
std::atomic<bool> g_boAgentRegister{false};
std::atomic<bool> g_boWSNoResponse{false};
std::mutex g_linkMutex;
std::shared_ptr<CLinkConnection> g_ptrWebSocket;
OSSL_PROVIDER* g_plegacySslProvider = nullptr;

namespace {

std::chrono::milliseconds Knob(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 24LL * 60 * 60 * 1000) return fallback;
    return std::chrono::milliseconds(value);
}

} // namespace

const AgentTiming& Timing() {
    static const AgentTiming timing{Knob("KOLTAGENT_CYCLE_MS", std::chrono::milliseconds(30000)),
                                    Knob("KOLTAGENT_CONNECT_DELAY_MS", std::chrono::milliseconds(3000))};
    return timing;
}

void CPauses::Pause(std::chrono::milliseconds duration, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, duration, done);
}

void CPauses::Wake() {
    // Taking the lock orders the change before a waiter's next test of its condition.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

CPauses& Pauses() {
    static CPauses pauses;
    return pauses;
}

} // namespace kolt_agent
