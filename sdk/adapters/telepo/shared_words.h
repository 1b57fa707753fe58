#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace mitel::shm {

// The 32-bit lock and semaphore words that the Mitel engine and this process share in mapped segments.
// The engine lays them out as spin-based words (lock 0 free / 1 held, semaphore = count), so they are
// changed here only through atomic operations at their offsets, never through process-local objects.

// A back-off for spinning on a word: a few plain retries, then yielding, then short sleeps, so a waiter
// that waits long costs little processor time.
class SpinBackOff {
public:
    void Pause();
    // Retries or yields while the wait is young (true); false once the waiter should sleep instead.
    bool Spin();
    // The sleep of a waiter past spinning, after Spin said so: 20 us longer each turn, up to the cap.
    std::chrono::microseconds NextSleep(std::chrono::microseconds cap);

private:
    unsigned m_count = 0;
};

// A lock word: 0 free, 1 held.
class LockWord {
public:
    explicit LockWord(void* word) : m_word(*static_cast<uint32_t*>(word)) {}

    bool TryLock() {
        uint32_t expected = 0;
        return m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    void Lock();
    void Unlock() {
        uint32_t expected = 1;
        m_word.compare_exchange_strong(expected, 0, std::memory_order_release);
    }
    void Reset() { m_word.store(0, std::memory_order_release); }

private:
    std::atomic_ref<uint32_t> m_word;
};

// Holds a lock word for one scope.
class LockWordGuard {
public:
    explicit LockWordGuard(void* word) : m_lock(word) { m_lock.Lock(); }
    ~LockWordGuard() { m_lock.Unlock(); }
    LockWordGuard(const LockWordGuard&) = delete;
    LockWordGuard& operator=(const LockWordGuard&) = delete;

private:
    LockWord m_lock;
};

// A semaphore word: a count. Posts also wake sleepers on the word (SleepWhileZero), of this process or
// another; a peer that only increments is seen by its sleepers when their sleep ends.
class SemaphoreWord {
public:
    explicit SemaphoreWord(void* word) : m_address(static_cast<uint32_t*>(word)), m_word(*m_address) {}

    void Post() {
        m_word.fetch_add(1, std::memory_order_release);
        WakeSleepers();
    }
    // Wakes the word's sleepers without changing the count, so they look again at what else changed.
    void WakeSleepers();
    bool TryWait();
    // Try-waits with the back-off until it succeeds (true) or the deadline passes (false). A waiter that
    // waits in slices passes its own back-off, so a long wait keeps sleeping instead of spinning anew.
    bool TimedWait(std::chrono::steady_clock::time_point deadline);
    bool TimedWait(std::chrono::steady_clock::time_point deadline, SpinBackOff& backOff);
    void Store(uint32_t value) { m_word.store(value, std::memory_order_release); }
    uint32_t Load() const { return m_word.load(std::memory_order_acquire); }
    uint32_t* Address() const { return m_address; }

private:
    uint32_t* m_address;
    std::atomic_ref<uint32_t> m_word;
};

// A flag of this process that sleepers on shared words watch too: setting it ends their sleep at once.
class WakeFlag {
public:
    void Set();
    bool IsSet() const { return m_word.load(std::memory_order_acquire) != 0; }
    const std::atomic<uint32_t>& Word() const { return m_word; }

private:
    std::atomic<uint32_t> m_word{0};
};

// Sleeps while the shared word is 0 and no flag is set, until the deadline. Returns true when a post
// (or WakeSleepers) on the word ended the sleep, which tells the caller that its peer wakes sleepers.
bool SleepWhileZero(const SemaphoreWord& word, std::initializer_list<const WakeFlag*> flags,
                    std::chrono::steady_clock::time_point deadline);

// Little-endian fields of the shared layouts (the machine is little-endian, like the engine's).
inline uint32_t LoadU32(const uint8_t* at) {
    uint32_t value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}
inline void StoreU32(uint8_t* at, uint32_t value) {
    __builtin_memcpy(at, &value, sizeof value);
}

} // namespace mitel::shm
