#include "sdk/common/notification.h"

#include <chrono>

namespace kolt_sdk::common_utils {

bool Notification::WaitForNotification(int milliseconds) {
    if (milliseconds < 1) return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The flag keeps a Notify that came before the wait, and the predicate rides out spurious wake-ups.
    return m_condition.wait_until(lock, deadline, [this] { return m_notified; });
}

void Notification::Notify() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notified = true;
    m_condition.notify_all();
}

} // namespace kolt_sdk::common_utils
