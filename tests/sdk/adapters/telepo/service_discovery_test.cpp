// The engine's service registry read by the browser, with the Python engine owning slots of it.

#include "sdk/adapters/telepo/service_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "tests/support/keeping_log.h"
#include "tests/support/loopback.h"
#include "tests/support/mitel_engine_peer.h"
#include "tests/support/wait_limit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Event {
    bool started;
    uint32_t serviceId;
    uint16_t port;
    uint64_t instanceId;
    std::string name;
    Clock::time_point at;
};

// Keeps the reports; optionally fails on the first start it hears of.
class RecordingListener : public tcp_pnp::IServiceDiscoveryEvents {
public:
    void onServiceStarted(uint32_t serviceId, uint16_t port, uint64_t instanceId, const std::string& name) override {
        Add({true, serviceId, port, instanceId, name, Clock::now()});
        if (throwOnce.exchange(false)) throw std::runtime_error("listener failed");
    }
    void onServiceStopped(uint32_t serviceId) override { Add({false, serviceId, 0, 0, "", Clock::now()}); }

    // Waits until count events have arrived; returns them all.
    std::vector<Event> WaitFor(size_t count, std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
        return m_events;
    }

    std::atomic<bool> throwOnce{false};

private:
    void Add(Event event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

class ServiceDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tcp_pnp::ServiceDiscovery::forceReleaseSharedMemory(base()), base() + "_reg"); }
    const std::string& base() const { return names.base(); }
    void Claim(int slot, int port, uint64_t instance, const std::string& name, int running = 1) {
        ASSERT_EQ(engine.Command("slot " + base() + " " + std::to_string(slot) + " " + std::to_string(port) + " " +
                                 std::to_string(instance) + " " + name + " " + std::to_string(running)),
                  "");
    }

    kolt_test::ShmNames names{"reg"};
    kolt_test::MitelEnginePeer engine;
    RecordingListener listener;
};

TEST_F(ServiceDiscoveryTest, ExistingLiveSlotIsReportedAtTheFirstPassWithItsContents) {
    Claim(4, 9123, 0x1122334455667788ull, "mitel-engine");
    tcp_pnp::ServiceDiscovery discovery(base(), listener, false);
    const auto started = Clock::now();
    discovery.startBrowsing();

    auto events = listener.WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].started);
    EXPECT_EQ(events[0].serviceId, 5u);
    EXPECT_EQ(events[0].port, 9123);
    EXPECT_EQ(events[0].instanceId, 0x1122334455667788ull);
    EXPECT_EQ(events[0].name, "mitel-engine");
    // The first pass waits for the first 100 ms tick.
    EXPECT_GE(events[0].at - started, 100ms);
}

TEST_F(ServiceDiscoveryTest, SlotWithoutAnswersOrNotRunningIsNotLive) {
    Claim(0, 0, 1, "held-not-running", 0);
    Claim(7, 0, 2, "live");
    tcp_pnp::ServiceDiscovery discovery(base(), listener, true);
    auto events = listener.WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].serviceId, 8u);

    // Slot 0 starts running: reported at the next pass, which a refresh asks for.
    ASSERT_EQ(engine.Command("running 0 1"), "");
    discovery.refresh();
    events = listener.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].started);
    EXPECT_EQ(events[1].serviceId, 1u);
    EXPECT_EQ(events[1].name, "held-not-running");

    // The owner of slot 7 stops answering pings while holding its lock: stopped at the next pass.
    ASSERT_EQ(engine.Command("pings 7 off"), "");
    discovery.refresh();
    events = listener.WaitFor(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[2].started);
    EXPECT_EQ(events[2].serviceId, 8u);

    // Nothing else was reported: every other slot of the fresh registry is free.
    ASSERT_EQ(engine.Command("pings 7 on"), "");
    discovery.refresh();
    events = listener.WaitFor(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[3].started);
    EXPECT_EQ(events[3].serviceId, 8u);
}

TEST_F(ServiceDiscoveryTest, FailedPassIsLoggedAndBrowsingGoesOn) {
    auto log = std::make_shared<kolt_test::KeepingLog>();
    listener.throwOnce = true;
    Claim(2, 0, 1, "first");
    tcp_pnp::ServiceDiscovery discovery(base(), listener, true, log);
    ASSERT_EQ(listener.WaitFor(1).size(), 1u);

    Claim(3, 0, 2, "second");
    discovery.refresh();
    auto events = listener.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].serviceId, 4u);
    EXPECT_THAT(log->Texts(), ::testing::Contains(::testing::HasSubstr("listener failed")));
}

TEST_F(ServiceDiscoveryTest, RestartedBrowsingReportsLiveSlotsAgain) {
    Claim(9, 0, 3, "again");
    tcp_pnp::ServiceDiscovery discovery(base(), listener, true);
    ASSERT_EQ(listener.WaitFor(1).size(), 1u);
    discovery.stopBrowsing();
    discovery.startBrowsing();
    auto events = listener.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].serviceId, 10u);
}

TEST_F(ServiceDiscoveryTest, ForcedReleaseRemovesTheRegistrysName) {
    { tcp_pnp::ServiceDiscovery discovery(base(), listener, true); }
    EXPECT_TRUE(names.exists(base() + "_reg"));
    EXPECT_EQ(tcp_pnp::ServiceDiscovery::forceReleaseSharedMemory(base()), base() + "_reg");
    EXPECT_FALSE(names.exists(base() + "_reg"));
}

TEST(TcpPortScanTest, TakenPortsAreSkipped) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin_port);

    EXPECT_FALSE(tcp_pnp::isTcpPortAvailable(taken));
    EXPECT_EQ(tcp_pnp::scanForFreeTcpPort(taken, taken), 0);
    if (tcp_pnp::isTcpPortAvailable(static_cast<uint16_t>(taken + 1))) {
        EXPECT_EQ(tcp_pnp::scanForFreeTcpPort(taken, static_cast<uint16_t>(taken + 1)), taken + 1);
    }
    ::close(fd);
    EXPECT_EQ(tcp_pnp::scanForFreeTcpPort(taken, taken), taken);
}

} // namespace
