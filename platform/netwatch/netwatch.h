#pragma once

// Network interfaces and their changes, read from the kernel's routing netlink: what the
// platform's network notifications and interface names tell on other systems. Plain C++ without
// an event loop: the watcher hands out a descriptor that the caller polls.

#include <cstdint>
#include <string>
#include <vector>

namespace netwatch {

// Kinds of interfaces, decided by flags and hardware type rather than by names.
enum class InterfaceKind {
    Regular,      // Ethernet, Wi-Fi and the like
    Loopback,     // IFF_LOOPBACK
    PointToPoint, // IFF_POINTOPOINT links that carry traffic themselves (PPP, cellular modems)
    Tunnel,       // IP-in-IP, GRE, TUN and other virtual tunnels (VPN)
};

// From the interface flags (IFF_*) and the hardware type (ARPHRD_*).
InterfaceKind Classify(unsigned flags, unsigned hardwareType);

struct Interface {
    std::string name;
    unsigned index = 0;
    unsigned flags = 0;        // IFF_*
    unsigned hardwareType = 0; // ARPHRD_*
    InterfaceKind kind = InterfaceKind::Regular;
    bool defaultRouteIPv4 = false; // an IPv4 default route of the main table leaves through it
    bool defaultRouteIPv6 = false;
    std::vector<uint32_t> ipv4; // addresses in network byte order, in the system's order
};

// The interfaces with their IPv4 addresses and default routes; empty when the system's lists
// cannot be read.
std::vector<Interface> ReadInterfaces();

// The IPv4 address (network byte order) that stands for "the" network of the machine: of the
// regular interfaces that are up, the one carrying the IPv4 default route, else the first with
// an address; failing that, a point-to-point link chosen alike; 0 when there is none. Loopback
// and tunnel interfaces never count. Of several addresses of one interface the last is taken.
uint32_t PrimaryIPv4(const std::vector<Interface>& interfaces);

// Watches links, addresses and routes of the calling thread's network namespace.
class Watcher {
public:
    Watcher() = default;
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Opens the non-blocking netlink socket; false (errno set) when the system refuses it.
    bool Open();
    void Close();
    // The descriptor to poll for readability; -1 when not open.
    int Fd() const { return fd; }
    // Reads every pending message; true when a link, an address or a default route changed, or
    // when messages were lost (the kernel's queue overflowed), so that the state is read anew.
    bool Drain();

private:
    int fd = -1;
};

} // namespace netwatch
