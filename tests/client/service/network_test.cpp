#include "client/service/network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <deque>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>

namespace {

// An interface address list as getifaddrs() hands it out, built from (name, address) pairs.
class Interfaces {
public:
    Interfaces& Add(const char* name, const char* address) {
        Node& n = nodes.emplace_back();
        n.name = name;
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
        if (nodes.size() > 1) nodes[nodes.size() - 2].ifa.ifa_next = &n.ifa;
        return *this;
    }
    // An entry without an IP address, like the link-layer entries of the real list.
    Interfaces& AddLink(const char* name) {
        Node& n = nodes.emplace_back();
        n.name = name;
        n.ifa.ifa_name = n.name.data();
        if (nodes.size() > 1) nodes[nodes.size() - 2].ifa.ifa_next = &n.ifa;
        return *this;
    }
    const ifaddrs* List() const { return nodes.empty() ? nullptr : &nodes.front().ifa; }

private:
    struct Node {
        std::string name;
        ifaddrs ifa{};
        sockaddr_in v4{};
        sockaddr_in6 v6{};
    };
    std::deque<Node> nodes; // stable addresses
};

// "address:candidate:ipv6:tunnel" per entry, space-separated.
std::string describe(istd::list<LocalAddr>* list) {
    std::string out;
    for (LocalAddr* e = list->front(); e; e = e->goNext()) {
        if (!out.empty()) out += " ";
        out += std::string(e->address) + ":" + (e->candidate ? "c" : "-") + (e->ipv6 ? "6" : "4") +
               (e->tunnel ? "t" : "-");
    }
    while (LocalAddr* e = list->front()) delete e;
    delete list;
    return out;
}

TEST(LocalAddresses, OnlyLoopbackWithoutInterfaces) {
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(nullptr)), "127.0.0.1:c4-");
}

TEST(LocalAddresses, FirstGlobalIPv6OfAnInterfaceWithIPv4IsTheCandidate) {
    Interfaces ifs;
    ifs.AddLink("en0")
        .Add("lo0", "127.0.0.1")
        .Add("lo0", "::1")
        .Add("en0", "192.168.1.20")
        .Add("en0", "fe80::1")
        .Add("en0", "2001:db8::20")
        .Add("en0", "2001:db8::21")
        .Add("utun0", "2001:db8:1::5")
        .Add("en1", "169.254.3.4");
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List())),
              "127.0.0.1:c4- 192.168.1.20:c4- 2001:db8::20:c6- 2001:db8::21:-6- 2001:db8:1::5:-6-");
}

TEST(LocalAddresses, AnAddressOnTwoInterfacesIsListedOnce) {
    Interfaces ifs;
    ifs.Add("en0", "10.0.0.5").Add("bridge0", "10.0.0.5").Add("en0", "2001:db8::5").Add("bridge0", "2001:db8::5");
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List())), "127.0.0.1:c4- 10.0.0.5:c4- 2001:db8::5:c6-");
}

TEST(LocalAddresses, LaterInterfaceMakesAnIPv6AddressACandidate) {
    Interfaces ifs;
    ifs.Add("utun1", "2001:db8::9").Add("en0", "10.0.0.5").Add("en0", "2001:db8::9");
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List())), "127.0.0.1:c4- 10.0.0.5:c4- 2001:db8::9:c6-");
}

TEST(LocalAddresses, PointToPointIsATunnelBesidePrimaryInterface) {
    Interfaces ifs;
    ifs.Add("en0", "192.168.1.20").Add("ppp0", "10.8.0.2").Add("ipsec0", "10.9.0.2");
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List())),
              "127.0.0.1:c4- 192.168.1.20:c4- 10.8.0.2:c4t 10.9.0.2:c4t");
}

TEST(LocalAddresses, PointToPointAloneIsNoTunnel) {
    Interfaces ifs;
    ifs.Add("ppp0", "10.8.0.2").Add("IPSEC1", "10.9.0.2").Add("en1", "192.168.1.30");
    EXPECT_EQ(describe(INetwork::LocalAddressesFrom(ifs.List())),
              "127.0.0.1:c4- 10.8.0.2:c4- 10.9.0.2:c4- 192.168.1.30:c4-");
}

TEST(LocalAddresses, ThisMachineStartsWithLoopback) {
    istd::list<LocalAddr>* list = INetwork::GetLocalAddresses();
    ASSERT_NE(list->front(), nullptr);
    EXPECT_STREQ(list->front()->address, "127.0.0.1");
    int count = 0;
    for (LocalAddr* e = list->front(); e; e = e->goNext())
        if (std::string(e->address) == "127.0.0.1") count++;
    EXPECT_EQ(count, 1);
    describe(list);
}

} // namespace
