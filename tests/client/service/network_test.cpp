/*
 * Checks the list of local addresses that INetwork builds, mostly from made-up inputs. An
 * Interfaces object supplies a linked ifaddrs list, iface() the matching kinds and default routes,
 * and describe() flattens the resulting LocalAddr list into one string. Comparing that whole
 * string checks order, duplicates and flags at once. describe() also frees the list, so it can be
 * called just once per list and nothing may touch the list afterwards. The last test asks the
 * running machine instead, so it can only expect the loopback entry.
 */
#include "client/service/network.h"
#include "platform/netwatch/netwatch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <deque>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// An interface address list as getifaddrs() hands it out, built from (name, address) pairs.
class Interfaces {
public:
    // Tries the text as IPv4 first and as IPv6 only when inet_pton() refuses it, so "::1" lands in
    // v6. Text that is neither fails the test, but the entry is still linked.
    Interfaces& Add(const char* name, const char* address) {
        Node& n = nodes.emplace_back();
        n.name = name;
        // Points into the node's own string, just as ifa_addr points at the node's own v4 or v6. A
        // node must therefore stay where it was created.
        n.ifa.ifa_name = n.name.data();
        n.ifa.ifa_flags = IFF_UP;
        if (inet_pton(AF_INET, address, &n.v4.sin_addr) == 1) {
            n.v4.sin_family = AF_INET;
            n.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&n.v4);
        } else {
            EXPECT_EQ(inet_pton(AF_INET6, address, &n.v6.sin6_addr), 1) << address;
            n.v6.sin6_family = AF_INET6;
            n.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&n.v6);
        }
        // Hooks the new entry behind the previous one. Its own ifa_next is still null from the
        // initialiser, so the list is properly ended after each call.
        if (nodes.size() > 1) nodes[nodes.size() - 2].ifa.ifa_next = &n.ifa;
        return *this;
    }
    // An entry without an IP address, like the link-layer entries of the real list.
    Interfaces& AddLink(const char* name) {
        // ifa_addr stays null here, as getifaddrs() allows, so the tested code has to check the
        // pointer before it reads an address family.
        Node& n = nodes.emplace_back();
        n.name = name;
        n.ifa.ifa_name = n.name.data();
        if (nodes.size() > 1) nodes[nodes.size() - 2].ifa.ifa_next = &n.ifa;
        return *this;
    }
    // The result points into this object, so the Interfaces must outlive its use. Without entries
    // it is null, the usual form of an empty ifaddrs list.
    const ifaddrs* List() const { return nodes.empty() ? nullptr : &nodes.front().ifa; }

private:
    struct Node {
        std::string name;
        ifaddrs ifa{};
        sockaddr_in v4{};
        sockaddr_in6 v6{};
    };
    // A deque leaves existing elements in place on emplace_back(). A vector would move them when
    // it grows and break the name, address and next pointers.
    std::deque<Node> nodes; // stable addresses
};

using netwatch::InterfaceKind;

// An interface description as netwatch::ReadInterfaces() hands it out: a kind and default routes.
netwatch::Interface iface(const char* name, InterfaceKind kind, bool defaultRouteIPv4 = false,
                          bool defaultRouteIPv6 = false) {
    netwatch::Interface i;
    i.name = name;
    i.kind = kind;
    i.defaultRouteIPv4 = defaultRouteIPv4;
    i.defaultRouteIPv6 = defaultRouteIPv6;
    return i;
}

const auto Regular = InterfaceKind::Regular;
const auto PointToPoint = InterfaceKind::PointToPoint;
const auto Tunnel = InterfaceKind::Tunnel;

// "address:candidate:ipv6:tunnel" per entry, space-separated.
std::string describe(istd::list<LocalAddr>* list) {
    std::string out;
    for (LocalAddr* e = list->front(); e; e = e->goNext()) {
        if (!out.empty()) out += " ";
        out += std::string(e->address) + ":" + (e->candidate ? "c" : "-") + (e->ipv6 ? "6" : "4") +
               (e->tunnel ? "t" : "-");
    }
    while (LocalAddr* e = list->front()) delete e;
    // The loop above ends because deleting an entry also takes it off the list, until front() is
    // null. The list itself has to go last.
    delete list;
    return out;
}

// Loopback is listed even though no interface supplied it.
TEST(LocalAddresses, OnlyLoopbackWithoutInterfaces) {
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(nullptr, {})), "127.0.0.1:c4-");
}

TEST(LocalAddresses, FirstGlobalIPv6OfAnInterfaceWithIPv4IsTheCandidate) {
    Interfaces ifs;
    ifs.AddLink("eth0")
        .Add("lo", "127.0.0.1")
        .Add("lo", "::1")
        .Add("eth0", "192.168.1.20")
        .Add("eth0", "fe80::1")
        .Add("eth0", "2001:db8::20")
        .Add("eth0", "2001:db8::21")
        .Add("tun0", "2001:db8:1::5")
        .Add("wlan0", "169.254.3.4");
    std::vector<netwatch::Interface> descriptions = {iface("lo", InterfaceKind::Loopback),
                                                     iface("eth0", Regular, true, true), iface("tun0", Tunnel),
                                                     iface("wlan0", Regular)};
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List(), descriptions)),
              "127.0.0.1:c4- 192.168.1.20:c4- 2001:db8::20:c6- 2001:db8::21:-6- 2001:db8:1::5:-6t");
}

TEST(LocalAddresses, AnAddressOnTwoInterfacesIsListedOnce) {
    Interfaces ifs;
    ifs.Add("eth0", "10.0.0.5").Add("br0", "10.0.0.5").Add("eth0", "2001:db8::5").Add("br0", "2001:db8::5");
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List(), {iface("eth0", Regular, true), iface("br0", Regular)})),
              "127.0.0.1:c4- 10.0.0.5:c4- 2001:db8::5:c6-");
}

TEST(LocalAddresses, LaterInterfaceMakesAnIPv6AddressACandidate) {
    Interfaces ifs;
    ifs.Add("tun1", "2001:db8::9").Add("eth0", "10.0.0.5").Add("eth0", "2001:db8::9");
    // The entry keeps the tunnel flag of the interface that listed it first.
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List(), {iface("tun1", Tunnel), iface("eth0", Regular, true)})),
              "127.0.0.1:c4- 10.0.0.5:c4- 2001:db8::9:c6t");
}

// Tunnel flags follow the interfaces' kinds, never their names; a point-to-point link without
// an address from the primary interface (regular, with a default route) is the only connection.
TEST(LocalAddresses, TunnelsByKindAndDefaultRoute) {
    struct Case {
        const char* what;
        // The order matters: the expected text lists the addresses in this order after loopback.
        std::vector<std::pair<const char*, const char*>> addresses;
        std::vector<netwatch::Interface> descriptions;
        const char* expected;
    };
    const Case cases[] = {
        {"ppp and VPN beside the primary interface",
         {{"eth0", "192.168.1.20"}, {"ppp0", "10.8.0.2"}, {"tun0", "10.9.0.2"}},
         {iface("eth0", Regular, true), iface("ppp0", PointToPoint), iface("tun0", Tunnel)},
         "127.0.0.1:c4- 192.168.1.20:c4- 10.8.0.2:c4t 10.9.0.2:c4t"},
        {"ppp alone carrying the default route",
         {{"ppp0", "10.8.0.2"}, {"ppp0", "2001:db8::2"}},
         {iface("ppp0", PointToPoint, true, true)},
         "127.0.0.1:c4- 10.8.0.2:c4- 2001:db8::2:c6-"},
        {"ppp beside a VPN and a regular interface without default route",
         {{"ppp0", "10.8.0.2"}, {"wg0", "10.9.0.2"}, {"wlan0", "192.168.1.30"}},
         {iface("ppp0", PointToPoint, true), iface("wg0", Tunnel), iface("wlan0", Regular)},
         "127.0.0.1:c4- 10.8.0.2:c4- 10.9.0.2:c4- 192.168.1.30:c4-"},
        {"an IPv6 default route makes the primary interface too",
         {{"eth0", "192.168.1.20"}, {"ppp0", "10.8.0.2"}},
         {iface("eth0", Regular, false, true), iface("ppp0", PointToPoint, true)},
         "127.0.0.1:c4- 192.168.1.20:c4- 10.8.0.2:c4t"},
        {"the primary interface with only a link-local address",
         {{"eth0", "169.254.7.7"}, {"ppp0", "10.8.0.2"}},
         {iface("eth0", Regular, true), iface("ppp0", PointToPoint)},
         "127.0.0.1:c4- 10.8.0.2:c4-"},
        {"a default route through a tunnel makes no primary interface",
         {{"tun0", "10.9.0.2"}, {"ppp0", "10.8.0.2"}},
         {iface("tun0", Tunnel, true, true), iface("ppp0", PointToPoint)},
         "127.0.0.1:c4- 10.9.0.2:c4- 10.8.0.2:c4-"},
        {"a VPN alone keeps its tunnel flag",
         {{"tun0", "10.9.0.2"}, {"eth0", "192.168.1.20"}},
         {iface("tun0", Tunnel, true), iface("eth0", Regular)},
         "127.0.0.1:c4- 10.9.0.2:c4t 192.168.1.20:c4-"},
        {"names tell nothing",
         {{"ppp0", "10.8.0.2"}, {"ipsec0", "10.9.0.2"}, {"en0", "192.168.1.20"}, {"eth1", "10.1.0.2"}},
         {iface("ppp0", Regular, true), iface("ipsec0", Regular), iface("en0", PointToPoint)},
         "127.0.0.1:c4- 10.8.0.2:c4- 10.9.0.2:c4- 192.168.1.20:c4t 10.1.0.2:c4-"},
        {"an interface missing from the descriptions is regular without a default route",
         {{"eth0", "192.168.1.20"}, {"ppp0", "10.8.0.2"}},
         {iface("ppp0", PointToPoint)},
         "127.0.0.1:c4- 192.168.1.20:c4- 10.8.0.2:c4-"},
    };
    for (const Case& c : cases) {
        Interfaces ifs;
        for (const auto& [name, address] : c.addresses) ifs.Add(name, address);
        EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List(), c.descriptions)), c.expected) << c.what;
    }
}

TEST(LocalAddresses, ThisMachineStartsWithLoopback) {
    istd::list<LocalAddr>* list = INetwork::GetLocalAddresses();
    ASSERT_NE(list->front(), nullptr);
    EXPECT_STREQ(list->front()->address, "127.0.0.1");
    int count = 0;
    for (LocalAddr* e = list->front(); e; e = e->goNext())
        if (std::string(e->address) == "127.0.0.1") count++;
    EXPECT_EQ(count, 1);
    // Called only to free the list; the text is dropped.
    describe(list);
}

} // namespace
