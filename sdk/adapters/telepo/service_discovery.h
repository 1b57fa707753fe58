#pragma once

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"

namespace tcp_pnp {

// Told when a service of the registry starts or stops; called on the browser thread while the browser's
// mutex is held, so a callback must not stop, refresh or destroy the discovery that calls it.
class IServiceDiscoveryEvents {
public:
    virtual ~IServiceDiscoveryEvents() = default;
    virtual void onServiceStarted(uint32_t serviceId, uint16_t port, uint64_t instanceId, const std::string& name) = 0;
    virtual void onServiceStopped(uint32_t serviceId) = 0;
};

namespace impl {

// The registry segment: 50 slots of 1320 bytes; slot k announces service id k + 1.
inline constexpr size_t kSlotCount = 50;
inline constexpr size_t kSlotSize = 1320;
inline constexpr size_t kRegistrySize = kSlotCount * kSlotSize;
// Offsets within a slot.
inline constexpr size_t kMarkerOffset = 0;
inline constexpr size_t kOwnerLockOffset = 4;
inline constexpr size_t kDataLockOffset = 8;
inline constexpr size_t kReservedOffset = 12;
inline constexpr size_t kPingRequestsOffset = 16;
inline constexpr size_t kPingAnswersOffset = 20;
inline constexpr size_t kPortOffset = 24;
inline constexpr size_t kRunningOffset = 28;
inline constexpr size_t kInstanceIdOffset = 32;
inline constexpr size_t kNameOffset = 40;
inline constexpr size_t kNameSize = 1280;

// The view of one slot, as its reader sees it.
class ServiceInstance {
public:
    explicit ServiceInstance(uint8_t* slot) : m_slot(slot) {}

    // Somebody holds the owner lock, answers a ping and has marked the service running.
    bool isRunning();
    // Asks the owner for a sign of life: four tries about 30 ms apart.
    bool ping();
    void get(uint16_t& port, uint64_t& instanceId, std::string& name);

private:
    uint8_t* m_slot;
};

// The mapped registry: created and initialised when missing, else opened as it is.
class SharedRegistry {
public:
    explicit SharedRegistry(const std::string& baseName);
    virtual ~SharedRegistry() = default;
    SharedRegistry(const SharedRegistry&) = delete;
    SharedRegistry& operator=(const SharedRegistry&) = delete;

    const std::string& segmentName() const { return m_segmentName; }
    uint8_t* slot(size_t index) const { return m_slots + index * kSlotSize; }

private:
    void createSharedMemory();

    std::string m_segmentName;
    boost::interprocess::shared_memory_object m_segment;
    boost::interprocess::mapped_region m_region;
    uint8_t* m_slots = nullptr;
};

// Watches the registry's slots from a thread of its own and reports every change of a slot's liveness.
class ServiceDiscoveryImpl : public SharedRegistry {
public:
    ServiceDiscoveryImpl(const std::string& baseName, IServiceDiscoveryEvents& listener,
                         std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager);
    ~ServiceDiscoveryImpl() override;

    // Starts the browser thread unless it was started already.
    void start();
    // Ends the browser thread and waits for it.
    void stop();
    // A pass at the next tick.
    void refresh();

private:
    void browseOnce();
    void browserMain();

    IServiceDiscoveryEvents& m_listener;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_logManager;
    std::array<bool, kSlotCount> m_known{};
    bool m_threadStarted = false;
    bool m_stopRequested = false;
    bool m_refreshRequested = true;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace impl

// Finds the services that the Mitel engine announces in its registry ("<base>_reg").
class ServiceDiscovery {
public:
    ServiceDiscovery(std::string baseName, IServiceDiscoveryEvents& listener, bool startNow,
                     std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager = nullptr);
    ~ServiceDiscovery();
    ServiceDiscovery(const ServiceDiscovery&) = delete;
    ServiceDiscovery& operator=(const ServiceDiscovery&) = delete;

    // Maps the registry (throws when it can be neither created nor opened) and starts browsing.
    void startBrowsing();
    void stopBrowsing();
    // A pass at the next 100 ms tick; starts browsing when it has not started.
    void refresh();

    // Removes the registry's name, so the next opener creates it afresh; returns the segment name, empty
    // on failure.
    static std::string forceReleaseSharedMemory(const std::string& baseName);

private:
    const std::string m_baseName;
    IServiceDiscoveryEvents& m_listener;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_logManager;
    std::shared_ptr<impl::ServiceDiscoveryImpl> m_impl;
};

// Whether nothing accepts a TCP connection on 127.0.0.1 at the port.
bool isTcpPortAvailable(uint16_t port);
// The first available port from first to last inclusive, 0 when none is.
uint16_t scanForFreeTcpPort(uint16_t first, uint16_t last);

} // namespace tcp_pnp
