#pragma once

// A network namespace of the test's own: created with `ip netns`, entered by the calling thread
// (so every socket the test makes there lives in it), left and removed again at the end.
// Where namespaces cannot be had (no root, no iproute2, a container that refuses them) Ok() is
// false and Why() says why, for a clear skip.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "process_tag.h" // beside this file: some includers have no include path of the project

class NetNs {
public:
    NetNs() {
        static int serial = 0;
        name = "tabulo-test-" + kolt_test::ProcessTag() + "-" + std::to_string(++serial);
        if (::geteuid() != 0) {
            why = "network namespaces need root";
            return;
        }
        if (std::system("ip -V >/dev/null 2>&1") != 0) {
            why = "iproute2 (ip) is not installed";
            return;
        }
        original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original < 0) {
            why = std::string("cannot open the current namespace: ") + std::strerror(errno);
            return;
        }
        if (!Run("ip netns add " + name)) {
            why = "ip netns add failed (namespaces not available here)";
            return;
        }
        created = true;
        int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) < 0) {
            why = std::string("cannot enter the namespace: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        entered = true;
        ok = Ip("link set lo up");
        if (!ok) why = "cannot bring up the loopback interface";
    }

    ~NetNs() {
        if (entered) ::setns(original, CLONE_NEWNET);
        if (original >= 0) ::close(original);
        if (created) Run("ip netns del " + name);
    }

    NetNs(const NetNs&) = delete;
    NetNs& operator=(const NetNs&) = delete;

    bool Ok() const { return ok; }
    const std::string& Why() const { return why; }

    // Removes the namespace's name now: the namespace lives on while a thread or process is in it and
    // goes with the last one, so a test process that is killed leaves nothing behind. Ip() needs the name.
    void Unname() {
        if (created && Run("ip netns del " + name)) created = false;
    }

    // `ip -n <namespace> <args>`; true on success.
    bool Ip(const std::string& args) { return Run("ip -n " + name + " " + args); }

    // A plain interface: a dummy one, or an ifb one where dummy interfaces are not available.
    bool AddLink(const std::string& link) {
        return Ip("link add " + link + " type dummy") || Ip("link add " + link + " type ifb");
    }
    // An interface that is up, with the given addresses and without automatic IPv6 addresses.
    bool AddLinkUp(const std::string& link) {
        return AddLink(link) && Ip("link set " + link + " addrgenmode none") && Ip("link set " + link + " up");
    }
    // An interface that is up with one address (e.g. "198.51.100.2/24") and the default route: what a
    // browser needs before it gathers any candidate.
    // The machine's name servers become unreachable there unless asked otherwise: a lookup fails at once
    // instead of waiting out the resolver's retries on a link that carries nothing.
    bool AddRoutedLink(const std::string& link, const std::string& address, bool lookupsWait = false) {
        if (!AddLinkUp(link) || !Ip("addr add " + address + " dev " + link) || !Ip("route add default dev " + link))
            return false;
        if (lookupsWait) return true;
        std::ifstream conf("/etc/resolv.conf");
        for (std::string line; std::getline(conf, line);) {
            std::istringstream words(line);
            std::string keyword, server;
            if (words >> keyword >> server && keyword == "nameserver" &&
                server.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos)
                Ip(std::string(server.find(':') == std::string::npos ? "" : "-6 ") + "route add unreachable " + server);
        }
        return true;
    }

    std::string name;

private:
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    int original = -1;
    bool created = false;
    bool entered = false;
    bool ok = false;
    std::string why;
};

#define REQUIRE_NETNS(ns)                                                                                              \
    if (!(ns).Ok()) GTEST_SKIP() << "skipped: " << (ns).Why()
