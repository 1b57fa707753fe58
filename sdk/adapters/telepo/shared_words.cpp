#include "sdk/adapters/telepo/shared_words.h"

#include <thread>

namespace mitel::shm {

void SpinBackOff::Pause() {
    ++m_count;
    if (m_count < 16) return;
    if (m_count < 48) {
        std::this_thread::yield();
        return;
    }
    // Longer waits sleep, growing to two milliseconds: an idle reader must not hold a core, and an event
    // for a reader that has waited long still arrives within a few milliseconds.
    const unsigned steps = m_count - 47;
    std::this_thread::sleep_for(std::chrono::microseconds(steps < 100 ? steps * 20 : 2000));
}

void LockWord::Lock() {
    SpinBackOff backOff;
    while (!TryLock()) backOff.Pause();
}

bool SemaphoreWord::TryWait() {
    uint32_t count = m_word.load(std::memory_order_relaxed);
    while (count > 0) {
        if (m_word.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool SemaphoreWord::TimedWait(std::chrono::steady_clock::time_point deadline) {
    SpinBackOff backOff;
    return TimedWait(deadline, backOff);
}

bool SemaphoreWord::TimedWait(std::chrono::steady_clock::time_point deadline, SpinBackOff& backOff) {
    while (!TryWait()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        backOff.Pause();
    }
    return true;
}

} // namespace mitel::shm
