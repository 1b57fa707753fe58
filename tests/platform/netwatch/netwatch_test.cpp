#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>

#include "platform/netwatch/netwatch.h"
#include "tests/support/netns.h"

namespace {

using netwatch::Interface;
using netwatch::InterfaceKind;

uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

Interface make(const char* name, InterfaceKind kind, std::vector<uint32_t> addresses, bool up = true,
               bool defaultRoute = false) {
    Interface i;
    i.name = name;
    i.kind = kind;
    i.flags = up ? IFF_UP : 0;
    i.ipv4 = std::move(addresses);
    i.defaultRouteIPv4 = defaultRoute;
    return i;
}

TEST(NetwatchClassify, KindsComeFromFlagsAndHardwareType) {
    struct Case {
        const char* name;
        unsigned flags;
        unsigned type;
        InterfaceKind kind;
    };
    const Case cases[] = {
        {"loopback", IFF_UP | IFF_LOOPBACK, ARPHRD_LOOPBACK, InterfaceKind::Loopback},
        {"ethernet", IFF_UP | IFF_BROADCAST | IFF_MULTICAST, ARPHRD_ETHER, InterfaceKind::Regular},
        {"ppp link", IFF_UP | IFF_POINTOPOINT | IFF_NOARP, ARPHRD_PPP, InterfaceKind::PointToPoint},
        {"tun device", IFF_UP | IFF_POINTOPOINT | IFF_NOARP, ARPHRD_NONE, InterfaceKind::Tunnel},
        {"ip in ip", IFF_UP | IFF_POINTOPOINT | IFF_NOARP, ARPHRD_TUNNEL, InterfaceKind::Tunnel},
        {"gre", IFF_UP | IFF_POINTOPOINT | IFF_NOARP, ARPHRD_IPGRE, InterfaceKind::Tunnel},
        {"sit", IFF_UP | IFF_NOARP, ARPHRD_SIT, InterfaceKind::Tunnel},
    };
    for (const auto& k : cases) EXPECT_EQ(netwatch::Classify(k.flags, k.type), k.kind) << k.name;
}

TEST(NetwatchPrimary, DefaultRouteThenFirstRegularThenPointToPoint) {
    using K = InterfaceKind;
    struct Case {
        const char* name;
        std::vector<Interface> interfaces;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "0.0.0.0"},
        {"loopback only", {make("lo", K::Loopback, {ip("127.0.0.1")})}, "0.0.0.0"},
        {"first regular",
         {make("a", K::Regular, {ip("10.0.0.1")}), make("b", K::Regular, {ip("10.0.1.1")})},
         "10.0.0.1"},
        {"default route wins",
         {make("a", K::Regular, {ip("10.0.0.1")}), make("b", K::Regular, {ip("10.0.1.1")}, true, true)},
         "10.0.1.1"},
        {"last address of an interface", {make("a", K::Regular, {ip("10.0.0.1"), ip("10.0.0.2"), 0})}, "10.0.0.2"},
        {"down interfaces do not count",
         {make("a", K::Regular, {ip("10.0.0.1")}, false, true), make("b", K::Regular, {ip("10.0.1.1")})},
         "10.0.1.1"},
        {"tunnel with the default route is not the network",
         {make("vpn", K::Tunnel, {ip("10.8.0.2")}, true, true), make("a", K::Regular, {ip("10.0.0.1")})},
         "10.0.0.1"},
        {"point-to-point when no regular interface has an address",
         {make("a", K::Regular, {}), make("ppp0", K::PointToPoint, {ip("100.64.0.7")}),
          make("vpn", K::Tunnel, {ip("10.8.0.2")})},
         "100.64.0.7"},
        {"regular before point-to-point",
         {make("ppp0", K::PointToPoint, {ip("100.64.0.7")}, true, true), make("a", K::Regular, {ip("10.0.0.1")})},
         "10.0.0.1"},
    };
    for (const auto& k : cases) {
        uint32_t a = netwatch::PrimaryIPv4(k.interfaces);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof(text));
        EXPECT_STREQ(text, k.expected) << k.name;
    }
}

const Interface* find(const std::vector<Interface>& list, const char* name) {
    for (const auto& i : list)
        if (i.name == name) return &i;
    return nullptr;
}

TEST(NetwatchNamespace, ReadsKindsAddressesAndDefaultRoutes) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.AddLinkUp("t0") && ns.AddLinkUp("t1"));
    if (!ns.Ip("tuntap add tun0 mode tun")) GTEST_SKIP() << "skipped: no TUN devices here";
    ASSERT_TRUE(ns.Ip("link set tun0 up"));
    ASSERT_TRUE(ns.Ip("addr add 10.9.0.1/24 dev t0"));
    ASSERT_TRUE(ns.Ip("addr add 10.9.1.1/24 dev t1"));
    ASSERT_TRUE(ns.Ip("addr add 10.9.2.1/24 dev tun0"));

    auto list = netwatch::ReadInterfaces();
    ASSERT_NE(find(list, "lo"), nullptr);
    ASSERT_NE(find(list, "t0"), nullptr);
    ASSERT_NE(find(list, "tun0"), nullptr);
    EXPECT_EQ(find(list, "lo")->kind, InterfaceKind::Loopback);
    EXPECT_EQ(find(list, "t0")->kind, InterfaceKind::Regular);
    EXPECT_EQ(find(list, "tun0")->kind, InterfaceKind::Tunnel);
    EXPECT_EQ(find(list, "t1")->ipv4, std::vector<uint32_t>{ip("10.9.1.1")});
    EXPECT_EQ(find(list, "t0")->index, if_nametoindex("t0"));
    EXPECT_EQ(netwatch::PrimaryIPv4(list), ip("10.9.0.1")); // no default route: the first

    ASSERT_TRUE(ns.Ip("route add default dev tun0"));
    list = netwatch::ReadInterfaces();
    EXPECT_TRUE(find(list, "tun0")->defaultRouteIPv4);
    EXPECT_EQ(netwatch::PrimaryIPv4(list), ip("10.9.0.1")); // a tunnel is never the network

    ASSERT_TRUE(ns.Ip("route replace default via 10.9.1.254 dev t1"));
    list = netwatch::ReadInterfaces();
    EXPECT_TRUE(find(list, "t1")->defaultRouteIPv4);
    EXPECT_FALSE(find(list, "tun0")->defaultRouteIPv4);
    EXPECT_EQ(netwatch::PrimaryIPv4(list), ip("10.9.1.1"));

    ASSERT_TRUE(ns.Ip("link set t0 down") && ns.Ip("link set t1 down"));
    EXPECT_EQ(netwatch::PrimaryIPv4(netwatch::ReadInterfaces()), 0u);
}

// Waits for the watcher's descriptor to become readable and drains it.
int wait_and_drain(netwatch::Watcher& w) {
    pollfd p{w.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return -1;
    return w.Drain() ? 1 : 0;
}

TEST(NetwatchNamespace, WatcherReportsLinksAddressesAndDefaultRoutesOnly) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    netwatch::Watcher w;
    ASSERT_TRUE(w.Open());
    EXPECT_FALSE(w.Drain()); // nothing yet

    ASSERT_TRUE(ns.AddLinkUp("t0"));
    EXPECT_EQ(wait_and_drain(w), 1);
    ASSERT_TRUE(ns.Ip("addr add 10.9.0.1/24 dev t0"));
    EXPECT_EQ(wait_and_drain(w), 1);
    w.Drain();

    ASSERT_TRUE(ns.Ip("route add 10.20.0.0/16 dev t0")); // not a default route
    EXPECT_EQ(wait_and_drain(w), 0);
    ASSERT_TRUE(ns.Ip("route add default via 10.9.0.254 dev t0"));
    EXPECT_EQ(wait_and_drain(w), 1);
    ASSERT_TRUE(ns.Ip("addr del 10.9.0.1/24 dev t0"));
    EXPECT_EQ(wait_and_drain(w), 1);
}

} // namespace
