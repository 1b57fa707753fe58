#pragma once

#include <condition_variable>
#include <mutex>

namespace kolt_sdk::common_utils {

// Lets a network thread wait, for a bounded time, until the task it posted says it is done.
//
// Usage: the waiter makes the Notification in a shared pointer and binds a copy of that pointer (and
// copies of everything else the task needs) into the task. A task may run after its waiter gave up,
// so it must never reach into the waiter's stack.
//
// One-shot: once notified, every wait, earlier or later, returns true.
class Notification {
public:
    Notification() = default;
    virtual ~Notification() = default;

    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    // True when notified within milliseconds (measured on the steady clock), false on time-out and at
    // once for milliseconds below 1.
    bool WaitForNotification(int milliseconds);
    void Notify();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_notified = false;
};

} // namespace kolt_sdk::common_utils
