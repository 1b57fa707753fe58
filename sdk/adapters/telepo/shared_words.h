#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mitel::shm {

// The 32-bit lock and semaphore words that the Mitel engine and this process share in mapped segments.
// The engine lays them out as spin-based words (lock 0 free / 1 held, semaphore = count), so they are
// changed here only through atomic operations at their offsets, never through process-local objects.

// A back-off for spinning on a word: a few plain retries, then yielding, then short sleeps, so a waiter
// that waits long costs little processor time.
class SpinBackOff {
public:
    void Pause();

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

// A semaphore word: a count.
class SemaphoreWord {
public:
    explicit SemaphoreWord(void* word) : m_word(*static_cast<uint32_t*>(word)) {}

    void Post() { m_word.fetch_add(1, std::memory_order_release); }
    bool TryWait();
    // Try-waits with the back-off until it succeeds (true) or the deadline passes (false). A waiter that
    // waits in slices passes its own back-off, so a long wait keeps sleeping instead of spinning anew.
    bool TimedWait(std::chrono::steady_clock::time_point deadline);
    bool TimedWait(std::chrono::steady_clock::time_point deadline, SpinBackOff& backOff);
    void Store(uint32_t value) { m_word.store(value, std::memory_order_release); }
    uint32_t Load() const { return m_word.load(std::memory_order_acquire); }

private:
    std::atomic_ref<uint32_t> m_word;
};

// Little-endian fields of the shared layouts (the machine is little-endian, like the engine's).
inline uint32_t LoadU32(const uint8_t* at) {
    uint32_t value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}
inline void StoreU32(uint8_t* at, uint32_t value) { __builtin_memcpy(at, &value, sizeof value); }

} // namespace mitel::shm
