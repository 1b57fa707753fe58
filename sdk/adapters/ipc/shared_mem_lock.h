#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/interprocess/sync/named_semaphore.hpp>

#include "sdk/adapters/ipc/secure_ipc_logger.h"

namespace kolt_sdk::internal::secure_ipc {

// Milliseconds of the steady clock, the clock every process on the machine stamps the segment with.
using MillisClock = std::function<int64_t()>;
int64_t SteadyMillis();

// The segment's cross-process lock: a named semaphore of count 1, only ever try-waited, so no party
// blocks on a peer that died holding it. Used by the transport thread only.
class CSecureIPCSharedMemLock {
public:
    // Opens the semaphore, creating it when missing; a creation error leaves the constructor.
    CSecureIPCSharedMemLock(std::string name, ISecureIPCLogger& logger, MillisClock clock = SteadyMillis);
    virtual ~CSecureIPCSharedMemLock();

    CSecureIPCSharedMemLock(const CSecureIPCSharedMemLock&) = delete;
    CSecureIPCSharedMemLock& operator=(const CSecureIPCSharedMemLock&) = delete;

    // Opens by name (creating it when missing) and replaces the handle held before.
    void OpenNamedMutex();
    // True at once when held; else reopens by name, so a semaphore rebuilt by another party is used,
    // and try-waits.
    bool AcquireLock();
    void ReleaseLock();
    // Whether the lock was last taken more than 2000 ms ago. The clock is read before the stamp: a party
    // takes the lock first and stamps it after, so a stamp read earlier than the clock may be the previous
    // holder's, and any pause between the two readings would count as the new holder's time.
    bool ShouldResetSharedMemLock(std::atomic_ref<int64_t> lockStamp) const;
    // Stale-lock recovery: drops the name and takes a fresh semaphore.
    bool ReintializeSharedMemLock();

    bool IsHeld() const { return m_bHeld; }

private:
    const std::string m_strName;
    ISecureIPCLogger& m_rLogger;
    std::unique_ptr<boost::interprocess::named_semaphore> m_pSemaphore;
    bool m_bHeld = false;
    const MillisClock m_clock;
};

} // namespace kolt_sdk::internal::secure_ipc
