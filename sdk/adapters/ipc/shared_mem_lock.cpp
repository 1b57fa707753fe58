#include "sdk/adapters/ipc/shared_mem_lock.h"

#include <chrono>
#include <utility>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>

namespace kolt_sdk::internal::secure_ipc {

namespace bip = boost::interprocess;

namespace {
constexpr int64_t kStaleLockMs = 2000;
}

int64_t SteadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CSecureIPCSharedMemLock::CSecureIPCSharedMemLock(std::string name, ISecureIPCLogger& logger, MillisClock clock)
    : m_strName(std::move(name)), m_rLogger(logger), m_clock(std::move(clock)) {
    m_rLogger.WriteLog(LEVEL_DEBUG, "Open/create secure IPC shared mem lock");
    OpenNamedMutex();
}

// The handle closes without posting or removing the semaphore: peers may still use it.
CSecureIPCSharedMemLock::~CSecureIPCSharedMemLock() = default;

void CSecureIPCSharedMemLock::OpenNamedMutex() {
    try {
        m_pSemaphore = std::make_unique<bip::named_semaphore>(bip::open_only, m_strName.c_str());
    } catch (const bip::interprocess_exception& e) {
        if (e.get_error_code() != bip::not_found_error) {
            m_rLogger.WriteLog(
                LEVEL_WARNING,
                std::string("[CSecureIPCSharedMemLockUnlock]Faild to open/create secure IPC shared mem mutex") +
                    e.what());
            return;
        }
        m_rLogger.WriteLog(LEVEL_WARNING, "[CSecureIPCSharedMemLockUnlock]creat secure IPC shared mem mutex");
        m_pSemaphore =
            std::make_unique<bip::named_semaphore>(bip::create_only, m_strName.c_str(), 1, bip::permissions(0666));
    }
}

bool CSecureIPCSharedMemLock::AcquireLock() {
    if (m_bHeld) return true;
    OpenNamedMutex();
    if (!m_pSemaphore) return false;
    m_bHeld = m_pSemaphore->try_wait();
    return m_bHeld;
}

void CSecureIPCSharedMemLock::ReleaseLock() {
    m_bHeld = false;
    if (m_pSemaphore) m_pSemaphore->post();
}

bool CSecureIPCSharedMemLock::ShouldResetSharedMemLock(std::atomic_ref<int64_t> lockStamp) const {
    const int64_t now = m_clock();
    return now - lockStamp.load() > kStaleLockMs;
}

bool CSecureIPCSharedMemLock::ReintializeSharedMemLock() {
    m_rLogger.WriteLog(LEVEL_TRACE, "Secure IPC shared mem lock recovery start");
    bip::named_semaphore::remove(m_strName.c_str());
    m_rLogger.WriteLog(LEVEL_TRACE, "Secure IPC shared mem lock recovery end");
    return AcquireLock();
}

} // namespace kolt_sdk::internal::secure_ipc
