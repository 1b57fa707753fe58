#include "sdk/adapters/telepo/shared_words.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

namespace mitel::shm {

namespace {

using Clock = std::chrono::steady_clock;

// Kernels before 5.16 have no vectored futex wait; sleepers then wait on the shared word alone.
std::atomic<bool> noVectorWait{false};

uint32_t* FlagWord(const WakeFlag& flag) {
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&flag.Word()));
}

long Futex(uint32_t* word, int operation, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

timespec ToTimespec(Clock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds).count())};
}

} // namespace

bool SpinBackOff::Spin() {
    ++m_count;
    if (m_count < 16) return true;
    if (m_count < 48) {
        std::this_thread::yield();
        return true;
    }
    return false;
}

std::chrono::microseconds SpinBackOff::NextSleep(std::chrono::microseconds cap) {
    return std::min(std::chrono::microseconds(20) * (m_count - 47), cap);
}

void SpinBackOff::Pause() {
    // Longer waits sleep, growing to two milliseconds: an idle waiter must not hold a core, and a word
    // changed for a waiter that has waited long is still seen within a few milliseconds.
    if (!Spin()) std::this_thread::sleep_for(NextSleep(std::chrono::milliseconds(2)));
}

void SemaphoreWord::WakeSleepers() {
    Futex(m_address, FUTEX_WAKE, INT_MAX, nullptr);
}

void WakeFlag::Set() {
    m_word.store(1, std::memory_order_release);
    Futex(FlagWord(*this), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool SleepWhileZero(const SemaphoreWord& word, std::initializer_list<const WakeFlag*> flags,
                    Clock::time_point deadline) {
    if (!noVectorWait.load(std::memory_order_relaxed)) {
        // The shared word and the flags in one sleep: a flag set before the sleep begins ends it at once.
        std::array<futex_waitv, 4> waiters{};
        size_t count = 0;
        waiters[count++] = {0, reinterpret_cast<uintptr_t>(word.Address()), FUTEX_32, 0};
        for (const WakeFlag* flag : flags) {
            if (!flag || count == waiters.size()) continue;
            waiters[count++] = {0, reinterpret_cast<uintptr_t>(FlagWord(*flag)), FUTEX_32 | FUTEX_PRIVATE_FLAG, 0};
        }
        // The steady clock is the monotonic one, the clock of the absolute time-out.
        const timespec until = ToTimespec(deadline.time_since_epoch());
        const long woken = ::syscall(SYS_futex_waitv, waiters.data(), count, 0, &until, CLOCK_MONOTONIC);
        if (woken >= 0) return woken == 0;
        if (errno != ENOSYS) return false;
        noVectorWait.store(true, std::memory_order_relaxed);
    }
    // One word alone, in slices of at most 10 ms so that a set flag is seen soon.
    for (const WakeFlag* flag : flags)
        if (flag && flag->IsSet()) return false;
    const auto slice = std::min(deadline - Clock::now(), Clock::duration(std::chrono::milliseconds(10)));
    if (slice <= Clock::duration::zero()) return false;
    const timespec timeout = ToTimespec(slice);
    return Futex(word.Address(), FUTEX_WAIT, 0, &timeout) == 0;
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
