/*
 * Polls a shared-memory table of fixed-size service slots and tells a listener which services came
 * up or went away. The segment is created or opened in the constructor; a browser thread then
 * probes each slot about every two seconds, compares the result with the last known state and
 * reports only the differences. A slot counts as live when its owner lock is held, its owner
 * answers a ping and its running bit is set. The public wrapper builds a new browser after each
 * stop, and two helpers at the end probe local TCP ports.
 */
#include "sdk/adapters/telepo/service_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "sdk/adapters/telepo/shared_words.h"

namespace tcp_pnp {

namespace bip = boost::interprocess;
using mitel::shm::LockWord;
using mitel::shm::LockWordGuard;
using mitel::shm::SemaphoreWord;

namespace impl {

namespace {
constexpr auto kPingRetry = std::chrono::milliseconds(30);
constexpr int kPingTries = 4;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int kPassEveryMs = 2000;
} // namespace

// Cheapest test first: a free owner lock settles the matter without waiting for a ping. A lock
// taken by the probe must be released at once, or the slot would look owned to others.
bool ServiceInstance::isRunning() {
    LockWord owner(m_slot + kOwnerLockOffset);
    if (owner.TryLock()) {
        // Nobody serves here.
        owner.Unlock();
        return false;
    }
    if (!ping()) return false;
    LockWordGuard data(m_slot + kDataLockOffset);
    return (mitel::shm::LoadU32(m_slot + kRunningOffset) & 1u) != 0;
}

// Posts one request and polls for the answer four times with 30 ms between tries, so a silent
// owner costs about 90 ms and delays the rest of the pass by that much.
bool ServiceInstance::ping() {
    SemaphoreWord requests(m_slot + kPingRequestsOffset);
    SemaphoreWord answers(m_slot + kPingAnswersOffset);
    requests.Post();
    for (int attempt = 0; attempt < kPingTries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kPingRetry);
        if (answers.TryWait()) return true;
    }
    // Withdraws the request if the owner has not taken it yet.
    requests.TryWait();
    return false;
}

// The data lock keeps port, id and name consistent with each other. The name's length is bounded
// by its field, so a name that fills it needs no terminator.
void ServiceInstance::get(uint16_t& port, uint64_t& instanceId, std::string& name) {
    LockWordGuard data(m_slot + kDataLockOffset);
    std::memcpy(&port, m_slot + kPortOffset, sizeof port);
    std::memcpy(&instanceId, m_slot + kInstanceIdOffset, sizeof instanceId);
    const char* text = reinterpret_cast<const char*>(m_slot + kNameOffset);
    name.assign(text, strnlen(text, kNameSize));
}

SharedRegistry::SharedRegistry(const std::string& baseName) : m_segmentName(baseName + "_reg") {
    try {
        createSharedMemory();
    } catch (const std::exception&) {
        // Once more from the start: the segment may have vanished or appeared between the two ways.
        createSharedMemory();
    }
}

void SharedRegistry::createSharedMemory() {
    const bip::permissions permissions(0644);
    try {
        // Creation is exclusive, so only the process that made the segment initialises the slots;
        // resetting an existing one would wipe locks and semaphores that others are using.
        bip::shared_memory_object segment(bip::create_only, m_segmentName.c_str(), bip::read_write, permissions);
        segment.truncate(kRegistrySize);
        bip::mapped_region region(segment, bip::read_write, 0, kRegistrySize);
        auto* slots = static_cast<uint8_t*>(region.get_address());
        for (size_t k = 0; k < kSlotCount; ++k) {
            uint8_t* slot = slots + k * kSlotSize;
            slot[kMarkerOffset] = 1;
            std::memset(slot + 1, 0, 3);
            LockWord(slot + kOwnerLockOffset).Reset();
            LockWord(slot + kDataLockOffset).Reset();
            mitel::shm::StoreU32(slot + kReservedOffset, 0);
            SemaphoreWord(slot + kPingRequestsOffset).Store(0);
            SemaphoreWord(slot + kPingAnswersOffset).Store(0);
            std::memset(slot + kPortOffset, 0, kNameOffset - kPortOffset);
            // One zero byte is enough to make the name read as empty.
            slot[kNameOffset] = 0;
        }
        m_segment = std::move(segment);
        m_region = std::move(region);
        m_slots = slots;
        return;
    } catch (const std::exception&) {
        // Exists already (or could not be made): open it as it is.
    }
    bip::shared_memory_object segment(bip::open_only, m_segmentName.c_str(), bip::read_write);
    bip::mapped_region region(segment, bip::read_write);
    // Slot addresses are computed without further checks, so a segment shorter than the whole
    // table must be refused here.
    if (region.get_size() < kRegistrySize)
        throw std::runtime_error("registry segment " + m_segmentName + " is too small");
    m_slots = static_cast<uint8_t*>(region.get_address());
    m_segment = std::move(segment);
    m_region = std::move(region);
}

ServiceDiscoveryImpl::ServiceDiscoveryImpl(const std::string& baseName, IServiceDiscoveryEvents& listener,
                                           std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager)
    : SharedRegistry(baseName), m_listener(listener), m_logManager(std::move(logManager)) {}

ServiceDiscoveryImpl::~ServiceDiscoveryImpl() { stop(); }

// The new thread first waits for m_mutex, so it does not run its loop until m_threadStarted is
// set.
void ServiceDiscoveryImpl::start() {
    std::lock_guard lock(m_mutex);
    if (m_threadStarted) return;
    m_thread = std::thread([this] { browserMain(); });
    m_threadStarted = true;
}

// The flag is set under the mutex so that the wake-up cannot be missed between the thread's check
// and its wait. The join then waits for a running pass, including its listener calls. The flag is
// never cleared, so a stopped instance does not browse again.
void ServiceDiscoveryImpl::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ServiceDiscoveryImpl::refresh() {
    bool startThread = false;
    {
        std::lock_guard lock(m_mutex);
        m_refreshRequested = true;
        startThread = !m_threadStarted;
    }
    // start() takes m_mutex itself, so it is called only after the block above has released it.
    if (startThread)
        start();
    else
        m_wake.notify_all();
}

void ServiceDiscoveryImpl::browseOnce() {
    for (size_t k = 0; k < kSlotCount; ++k) {
        ServiceInstance instance(slot(k));
        const bool live = instance.isRunning();
        if (live == m_known[k]) continue;
        // Recorded before the listener is called: if that call throws, the repeated pass goes on
        // with the remaining changes and does not report this one again.
        m_known[k] = live;
        uint16_t port = 0;
        uint64_t instanceId = 0;
        std::string name;
        instance.get(port, instanceId, name);
        // Service ids count from 1: slot 0 is service 1.
        const auto serviceId = static_cast<uint32_t>(k + 1);
        if (live)
            m_listener.onServiceStarted(serviceId, port, instanceId, name);
        else
            m_listener.onServiceStopped(serviceId);
    }
}

// Holds m_mutex except while waiting, so listener calls run under it and must not call back into
// start, stop or refresh.
void ServiceDiscoveryImpl::browserMain() {
    std::unique_lock lock(m_mutex);
    int elapsedMs = 0;
    for (;;) {
        if (m_stopRequested) return;
        // Only a stop ends the wait early; a refresh is picked up when the current 100 ms tick
        // ends. Without one, a pass comes after 20 ticks, which is 2000 ms.
        m_wake.wait_for(lock, kTick, [this] { return m_stopRequested; });
        if (m_stopRequested) return;
        elapsedMs += static_cast<int>(kTick.count());
        if (elapsedMs < kPassEveryMs && !m_refreshRequested) continue;
        try {
            browseOnce();
        } catch (const std::exception& error) {
            // One failed pass must not end browsing for good: the next tick tries again.
            if (m_logManager)
                m_logManager->Log(kolt_sdk::logmanager::LOG_ERROR, "browserMain", __LINE__,
                                  std::string("Browse pass failed: ") + error.what());
            m_refreshRequested = true;
            elapsedMs = 0;
            continue;
        }
        // No request is lost here: refresh() needs the mutex, which was held for the whole pass.
        m_refreshRequested = false;
        elapsedMs = 0;
    }
}

} // namespace impl

ServiceDiscovery::ServiceDiscovery(std::string baseName, IServiceDiscoveryEvents& listener, bool startNow,
                                   std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager)
    : m_baseName(std::move(baseName)), m_listener(listener), m_logManager(std::move(logManager)) {
    if (startNow) startBrowsing();
}

ServiceDiscovery::~ServiceDiscovery() { stopBrowsing(); }

void ServiceDiscovery::startBrowsing() {
    if (!m_impl) m_impl = std::make_shared<impl::ServiceDiscoveryImpl>(m_baseName, m_listener, m_logManager);
    m_impl->start();
}

// Dropping the stopped browser lets a later startBrowsing() create one that can run.
void ServiceDiscovery::stopBrowsing() {
    if (!m_impl) return;
    m_impl->stop();
    m_impl.reset();
}

void ServiceDiscovery::refresh() {
    if (m_impl)
        m_impl->refresh();
    else
        startBrowsing();
}

// Constructing the registry opens the segment, or creates it if absent, before its name is
// removed. Processes that have it mapped keep their mapping; the next creator gets a new segment.
// Returns an empty string on an exception.
std::string ServiceDiscovery::forceReleaseSharedMemory(const std::string& baseName) {
    try {
        impl::SharedRegistry registry(baseName);
        bip::shared_memory_object::remove(registry.segmentName().c_str());
        return registry.segmentName();
    } catch (const std::exception&) {
        return {};
    }
}

// A port counts as taken only if something accepts a connection on the loopback address. Nothing
// is reserved, so the answer holds only for the moment of the probe.
bool isTcpPortAvailable(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return !accepted;
}

uint16_t scanForFreeTcpPort(uint16_t first, uint16_t last) {
    // The counter is wider than the port: with last = 65535 a 16-bit one would wrap to 0 and never
    // end the loop. An empty range gives 0, as does one with no free port.
    for (uint32_t port = first; port <= last; ++port)
        if (isTcpPortAvailable(static_cast<uint16_t>(port))) return static_cast<uint16_t>(port);
    return 0;
}

} // namespace tcp_pnp
