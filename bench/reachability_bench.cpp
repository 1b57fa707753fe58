// A veth end taken down and up again in a network namespace of its own: the time from the change to
// the reachability report for the core (GIO's kernel monitor, the rules, their report), beside a bare
// GLib program's "network-changed" of a monitor of the same kind in the same loop; median and p90 over
// 60 changes each way (goal: ours <= 1.1x the bare monitor's).
#include <arpa/inet.h>
#include <gio/gio.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/shell/desktop/reachability.h"
#include "tests/support/netns.h"

namespace {

using Clock = std::chrono::steady_clock;

void TableLine(const char* figure, double ours, double anchor, const char* ratio) {
    const char* path = std::getenv("BENCH_TABLE");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%.0f\t%.0f\t%s\n", figure, ours, anchor, ratio);
        std::fclose(f);
    }
}

GNetworkMonitor* KernelMonitor() {
    g_vfs_get_default();
    GIOExtensionPoint* point = g_io_extension_point_lookup(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
    GIOExtension* extension = point ? g_io_extension_point_get_extension_by_name(point, "netlink") : nullptr;
    if (!extension) return nullptr;
    return static_cast<GNetworkMonitor*>(g_initable_new(g_io_extension_get_type(extension), nullptr, nullptr, nullptr));
}

// The link's up flag and its default route, by ioctl (no program started between the clock readings).
bool SetLink(int fd, bool up) {
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof(r.ifr_name), "va");
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0) return false;
    r.ifr_flags = short(up ? (r.ifr_flags | IFF_UP) : (r.ifr_flags & ~IFF_UP));
    if (ioctl(fd, SIOCSIFFLAGS, &r) != 0) return false;
    if (!up) return true;
    rtentry route{};
    auto* gw = reinterpret_cast<sockaddr_in*>(&route.rt_gateway);
    gw->sin_family = AF_INET;
    inet_pton(AF_INET, "10.77.0.2", &gw->sin_addr);
    reinterpret_cast<sockaddr_in*>(&route.rt_dst)->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&route.rt_genmask)->sin_family = AF_INET;
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    char dev[] = "va";
    route.rt_dev = dev;
    return ioctl(fd, SIOCADDRT, &route) == 0;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main() {
    NetNs ns;
    if (!ns.Ok()) {
        std::printf("reachability: skipped (%s)\n", ns.Why().c_str());
        return 0;
    }
    if (!ns.Ip("link add va type veth peer name vb") || !ns.Ip("addr add 10.77.0.1/24 dev va") ||
        !ns.Ip("link set vb up") || !ns.Ip("link set va up") || !ns.Ip("route add default via 10.77.0.2 dev va")) {
        std::printf("reachability: cannot make the veth pair\n");
        return 1;
    }
    GNetworkMonitor* ourMonitor = KernelMonitor();
    GNetworkMonitor* bare = KernelMonitor();
    if (!ourMonitor || !bare) return 1;
    MainQueue queue(-1, g_main_context_default());
    GLibShellTimers timers(queue);
    Clock::time_point reported{}, changed{};
    bool ourUp = true, bareUp = true;
    desktop::ReachabilityRules::Parts parts;
    parts.timers = &timers;
    parts.address = [] { return 0u; };
    parts.postReachability = [&](bool up, bool) {
        reported = Clock::now();
        ourUp = up;
    };
    parts.makeMonitor = [ourMonitor] { return std::make_unique<desktop::Reachability>(ourMonitor); };
    desktop::ReachabilityRules rules(std::move(parts));
    rules.SetUiStarted(true);
    rules.EnsureInternetReachability();
    struct Bare {
        Clock::time_point* at;
        bool* up;
    } bareState{&changed, &bareUp};
    g_signal_connect(bare, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                         auto* b = static_cast<Bare*>(data);
                         *b->at = Clock::now();
                         *b->up = available;
                     }),
                     &bareState);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<double> ours, anchor;
    for (int i = 0; i < 120; i++) {
        const bool up = i % 2 == 1;
        const Clock::time_point start = Clock::now();
        if (!SetLink(fd, up)) {
            std::printf("reachability: cannot change the link\n");
            return 1;
        }
        const Clock::time_point limit = start + std::chrono::seconds(60);
        while ((ourUp != up || bareUp != up) && Clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
        if (ourUp != up || bareUp != up) {
            std::printf("reachability: no report within a minute\n");
            return 1;
        }
        ours.push_back(std::chrono::duration<double, std::micro>(reported - start).count());
        anchor.push_back(std::chrono::duration<double, std::micro>(changed - start).count());
    }
    close(fd);
    const double ourMedian = Percentile(ours, 0.5), anchorMedian = Percentile(anchor, 0.5);
    std::printf("reachability: change to report median %.0f us p90 %.0f us; bare GLib network-changed median %.0f us "
                "p90 %.0f us; ratio %.2fx (goal <= 1.1x)\n",
                ourMedian, Percentile(ours, 0.9), anchorMedian, Percentile(anchor, 0.9), ourMedian / anchorMedian);
    char ratio[32];
    std::snprintf(ratio, sizeof(ratio), "%.2fx", ourMedian / anchorMedian);
    TableLine("network change to the core's reachability report, us (median)", ourMedian, anchorMedian, ratio);
    g_object_unref(ourMonitor);
    g_object_unref(bare);
    return 0;
}
