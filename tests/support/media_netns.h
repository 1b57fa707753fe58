#pragma once

// A network namespace for media tests: a link "m0" holding 198.51.100.1/24 and the default route
// (through the link), so media sessions find a usable address off the loopback and their probe a
// route. More addresses of the link on request. Entered by the calling thread, as NetNs.

#include <string>

#include "tests/support/netns.h"

class MediaNetNs {
public:
    static constexpr const char* ADDRESS = "198.51.100.1";
    static constexpr const char* LINK = "m0";

    MediaNetNs() {
        if (!ns.Ok()) {
            why = ns.Why();
            return;
        }
        ok = ns.AddLinkUp(LINK) && ns.Ip(std::string("addr add ") + ADDRESS + "/24 dev " + LINK) &&
             ns.Ip(std::string("route add default dev ") + LINK);
        if (!ok) why = "the media test link cannot be made here";
    }
    bool Ok() const { return ok; }
    const std::string& Why() const { return why; }
    // Another address of the link, e.g. "198.51.100.2/24" or "2001:db8::1/64 nodad".
    bool AddAddress(const std::string& address) { return ns.Ip("addr add " + address + " dev " + LINK); }
    bool Ip(const std::string& args) { return ns.Ip(args); }
    const std::string& Name() const { return ns.name; }

private:
    NetNs ns;
    bool ok = false;
    std::string why;
};

#define REQUIRE_MEDIA_NETNS(ns)                                                                                        \
    if (!(ns).Ok()) GTEST_SKIP() << "skipped: " << (ns).Why()
