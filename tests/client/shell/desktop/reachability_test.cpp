// Reachability for the core over GIO's network monitors: python3-dbusmock's NetworkManager on a
// private system bus, and the kernel's routes of a veth pair in a network namespace; the rules' task
// and poll on the shell timers' test clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/app/coremain.h"
#include "client/shell/desktop/reachability.h"
#include "tests/support/dbus_mock.h"
#include "tests/support/glib_wait.h"
#include "tests/support/netns.h"
#include "tests/support/queued_events.h"
#include "tests/support/shell_test_clock.h"

namespace reachability_test {

using namespace desktop;

// A monitor of GIO's own kind by name ("networkmanager", "netlink"), made for the test alone (the
// process's default one stays untouched); none when GIO cannot make it here.
GNetworkMonitor* MakeMonitor(const char* kind) {
    g_vfs_get_default(); // GIO's own modules, the monitors among them, are registered on first use
    GIOExtensionPoint* point = g_io_extension_point_lookup(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
    GIOExtension* extension = point ? g_io_extension_point_get_extension_by_name(point, kind) : nullptr;
    if (!extension) return nullptr;
    GError* error = nullptr;
    auto* monitor =
        static_cast<GNetworkMonitor*>(g_initable_new(g_io_extension_get_type(extension), nullptr, &error, nullptr));
    if (!monitor) {
        ADD_FAILURE() << kind << ": " << error->message;
        g_error_free(error);
    }
    return monitor;
}

uint32_t Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// NetworkManager's global state (70 connected, 20 disconnected) and connectivity (4 full, 1 none).
void SetNetworkManager(dbus_mock::TemplateSystemBus& system, guint32 state, guint32 connectivity) {
    for (auto [method, value] : {std::pair{"SetGlobalConnectionState", state}, {"SetConnectivity", connectivity}})
        g_variant_unref(dbus_mock::Call(system.bus, "org.freedesktop.NetworkManager", "/org/freedesktop",
                                        "org.freedesktop.DBus.Mock", method, g_variant_new("(u)", value)));
}

// The rules on the default context with a test clock 100 times faster from 1 s up, their reports and
// events recorded.
struct Rules {
    explicit Rules(GNetworkMonitor* monitor) {
        ReachabilityRules::Parts p;
        p.timers = &timers;
        p.forms = forms.get();
        p.address = [this] { return address; };
        p.postReachability = [this](bool up, bool wifi) {
            ios_post_reachability(up, wifi); // the core's flags (no core runs: only kept)
            posts.push_back(std::string(up ? "up" : "down") + (wifi ? "/wifi" : ""));
        };
        p.postAppActive = [this] { posts.push_back("active"); };
        p.headsetEnabled = [this] { return headset; };
        p.updateNoMediaCall = [this] { noMediaCall++; };
        p.callPresentation = [this] { return presenting; };
        p.makeMonitor = [monitor] { return std::make_unique<Reachability>(monitor); };
        p.log = [this](const std::string& line) { log.push_back(line); };
        rules = std::make_unique<ReachabilityRules>(std::move(p));
    }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    std::shared_ptr<IOSForms> forms = IOSForms::Create(0, events);
    MainQueue queue{-1, g_main_context_default()};
    GLibShellTimers timers{queue};
    ShellTestClock clock{timers, 1000, 100};
    uint32_t address = 0;
    bool headset = false, presenting = false;
    int noMediaCall = 0;
    std::vector<std::string> posts, log;
    std::unique_ptr<ReachabilityRules> rules;
};

TEST(Reachability, NetworkManagersStateReachesTheCore) {
    dbus_mock::TemplateSystemBus system("networkmanager", "org.freedesktop.NetworkManager");
    ASSERT_TRUE(system.ok);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address.c_str(), TRUE);
    GNetworkMonitor* monitor = MakeMonitor("networkmanager");
    ASSERT_NE(monitor, nullptr);
    auto nm = [&](guint32 state, guint32 connectivity) { SetNetworkManager(system, state, connectivity); };
    {
        Rules r(monitor);
        r.address = Address("192.0.2.7");
        r.rules->SetUiStarted(true);
        r.rules->EnsureInternetReachability();
        r.rules->UpdateInterface(r.address);
        EXPECT_EQ(r.posts, std::vector<std::string>{"up/wifi"});
        EXPECT_TRUE(r.Logged("updateInterfaceWithReachability 0->1 1 192.0.2.7"));
        EXPECT_EQ(r.noMediaCall, 1);
        // 70 -> 20: down, reported at once
        nm(20, 1);
        ASSERT_TRUE(RunUntil([&] { return r.posts.size() == 2; }));
        EXPECT_EQ(r.posts.back(), "down");
        EXPECT_FALSE(r.rules->ConnectivityUp());
        // 20 -> 70: up again
        nm(70, 4);
        ASSERT_TRUE(RunUntil([&] { return r.posts.size() >= 3 && r.posts.back() == "up/wifi"; }));
        EXPECT_TRUE(r.rules->ConnectivityUp());
    }
    g_object_unref(monitor);
}

// Before the UI runs nothing is reported; the rule still keeps the state and the task.
TEST(Reachability, TheTaskEndsThePollThirteenSecondsAfterTheLastUpdateOneWhileDown) {
    dbus_mock::TemplateSystemBus system("networkmanager", "org.freedesktop.NetworkManager");
    ASSERT_TRUE(system.ok);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address.c_str(), TRUE);
    GNetworkMonitor* monitor = MakeMonitor("networkmanager");
    ASSERT_NE(monitor, nullptr);
    {
        Rules r(monitor);
        r.address = Address("10.0.0.1");
        r.rules->EnsureInternetReachability();
        r.rules->UpdateInterface(r.address);
        EXPECT_TRUE(r.posts.empty());
        EXPECT_TRUE(r.rules->TaskPending());
        EXPECT_EQ(r.clock.AllDelays(), std::vector<unsigned>{13000});
        r.rules->StartPolling();
        ASSERT_TRUE(r.rules->Polling());
        // the poll notices a new address and reports it (re-arming the 13 s task)
        r.rules->SetUiStarted(true);
        r.address = Address("10.0.0.2");
        ASSERT_TRUE(RunUntil([&] { return !r.posts.empty(); }));
        EXPECT_EQ(r.posts, std::vector<std::string>{"up/wifi"});
        EXPECT_TRUE(r.Logged("updateInterfaceWithReachability 1->1 1 10.0.0.2"));
        EXPECT_EQ(std::count(r.clock.AllDelays().begin(), r.clock.AllDelays().end(), 13000u), 2);
        // 13 s after the last update the task stops the poll
        ASSERT_TRUE(RunUntil([&] { return !r.rules->Polling(); }));
        EXPECT_TRUE(r.Logged("reachability background timeout"));
        EXPECT_FALSE(r.rules->TaskPending());

        // while a call is presented the task reports again instead (and is armed anew)
        r.presenting = true;
        r.rules->StartPolling();
        r.rules->StartReachabilityTask();
        const size_t before = r.posts.size();
        ASSERT_TRUE(RunUntil([&] { return r.posts.size() > before; }));
        EXPECT_TRUE(r.rules->Polling());
        EXPECT_TRUE(r.rules->TaskPending());
        r.presenting = false;

        // down: the task comes after 1.0 s
        r.rules->StopReachabilityTask();
        SetNetworkManager(system, 20, 1);
        ASSERT_TRUE(RunUntil([&] { return !r.rules->ConnectivityUp(); }));
        r.rules->StartReachabilityTask();
        EXPECT_EQ(r.clock.AllDelays().back(), 1000u);
        ASSERT_TRUE(RunUntil([&] { return !r.rules->Polling(); }));
    }
    g_object_unref(monitor);
}

TEST(Reachability, ActivationAndTheHeadsetReachTheCore) {
    dbus_mock::TemplateSystemBus system("networkmanager", "org.freedesktop.NetworkManager");
    ASSERT_TRUE(system.ok);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address.c_str(), TRUE);
    GNetworkMonitor* monitor = MakeMonitor("networkmanager");
    ASSERT_NE(monitor, nullptr);
    {
        Rules r(monitor);
        r.rules->SetUiStarted(true);
        r.rules->EnsureInternetReachability();
        r.rules->UpdateInterface(0);
        r.rules->StopReachabilityTask();
        r.posts.clear();
        r.log.clear();
        r.rules->DidBecomeActive();
        EXPECT_TRUE(r.rules->Polling());
        EXPECT_TRUE(r.posts.empty()); // not coming back from the background
        r.headset = true;
        ASSERT_TRUE(RunUntil([&] {
            for (const std::string& e : queued_events(r.ring)) r.log.push_back("event " + e);
            return r.Logged("event 1|DSP/HEADSET-PLUGGED|1");
        }));
        r.rules->DidResignActive();
        EXPECT_TRUE(r.rules->DidEnterBackground());
        EXPECT_EQ(queued_events(r.ring), std::vector<std::string>{"1|PHONE/PAUSE-SUBSCRIPTIONS|1"});
        // in the background the poll runs on without asking the headset
        r.headset = false;
        const auto polls = [&] { return std::count(r.clock.AllDelays().begin(), r.clock.AllDelays().end(), 1000u); };
        const auto before = polls();
        ASSERT_TRUE(RunUntil([&] { return polls() >= before + 3; }));
        EXPECT_TRUE(queued_events(r.ring).empty());
        r.rules->DidBecomeActive();
        EXPECT_EQ(r.posts, (std::vector<std::string>{"active", "up/wifi"}));
        EXPECT_EQ(queued_events(r.ring),
                  (std::vector<std::string>{"1|PHONE/PAUSE-SUBSCRIPTIONS|0", "1|DSP/HEADSET-PLUGGED|0"}));
        EXPECT_TRUE(r.Logged("reachability background stop"));
    }
    g_object_unref(monitor);
}

// The kernel's routes: a veth pair whose end goes down and up, its default route with it.
TEST(Reachability, AVethDownAndUpInANamespace) {
    NetNs ns;
    ASSERT_TRUE(ns.Ok()) << ns.Why();
    ASSERT_TRUE(ns.Ip("link add va type veth peer name vb"));
    ASSERT_TRUE(ns.Ip("addr add 10.77.0.1/24 dev va"));
    ASSERT_TRUE(ns.Ip("link set vb up"));
    ASSERT_TRUE(ns.Ip("link set va up"));
    ASSERT_TRUE(ns.Ip("route add default via 10.77.0.2 dev va"));
    // the monitor's netlink socket is made in the namespace, the thread's current one
    GNetworkMonitor* monitor = MakeMonitor("netlink");
    ASSERT_NE(monitor, nullptr);
    {
        Rules r(monitor);
        r.rules->SetUiStarted(true);
        r.rules->EnsureInternetReachability();
        r.rules->UpdateInterface(Address("10.77.0.1"));
        EXPECT_EQ(r.posts, std::vector<std::string>{"up/wifi"});
        ASSERT_TRUE(ns.Ip("link set va down"));
        ASSERT_TRUE(RunUntil([&] { return !r.posts.empty() && r.posts.back() == "down"; }));
        bool up = true, notCellular = true;
        ios_reachability(&up, &notCellular);
        EXPECT_FALSE(up);
        EXPECT_FALSE(notCellular);
        ASSERT_TRUE(ns.Ip("link set va up"));
        ASSERT_TRUE(ns.Ip("route add default via 10.77.0.2 dev va"));
        ASSERT_TRUE(RunUntil([&] { return r.posts.back() == "up/wifi"; }));
        ios_reachability(&up, &notCellular);
        EXPECT_TRUE(up && notCellular);
    }
    g_object_unref(monitor);
}

} // namespace reachability_test
