#pragma once

#include <condition_variable>
#include <mutex>

namespace kolt_sdk::softphone_hub {

// Lets calls through to a listener until it is closed; Close waits for the calls under way. No lock is
// held while the listener runs. Shared with posted tasks, so a task that runs late finds it closed
// instead of a listener that has gone.
template <class Listener>
class ListenerGate {
public:
    explicit ListenerGate(Listener& listener) : m_listener(listener) {}

    // Runs call(listener) unless the gate is closed; false when it was.
    template <class Call>
    bool Pass(Call&& call) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_open) return false;
            ++m_calls;
        }
        struct Leave {
            ListenerGate& gate;
            ~Leave() {
                std::lock_guard<std::mutex> lock(gate.m_mutex);
                if (--gate.m_calls == 0) gate.m_idle.notify_all();
            }
        } leave{*this};
        call(m_listener);
        return true;
    }

    // After this no call reaches the listener. Must not run inside a call through this gate.
    void Close() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_open = false;
        m_idle.wait(lock, [this] { return m_calls == 0; });
    }

private:
    Listener& m_listener;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_open = true;
    int m_calls = 0;
};

} // namespace kolt_sdk::softphone_hub
