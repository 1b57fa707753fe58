#pragma once

// Counts arrivals (frames, messages) on client threads until the expected number has come.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bench {

class Tally {
public:
    void Expect(int count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left = count;
    }
    void Arrived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_left <= 0) m_done.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_left <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_left = 0;
};

} // namespace bench
