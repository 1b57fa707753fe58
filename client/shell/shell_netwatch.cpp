#include "client/shell/shell_netwatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/app/coremain.h"
#include "client/core/debug.h"

namespace {

std::set<uint32_t> all_addresses(const std::vector<netwatch::Interface>& interfaces) {
    std::set<uint32_t> all;
    for (const netwatch::Interface& i : interfaces) all.insert(i.ipv4.begin(), i.ipv4.end());
    return all;
}

void log_address(const char* what, uint32_t address) {
    if (!debug) return;
    auto* q = reinterpret_cast<const uint8_t*>(&address);
    debug->printf("shell: network %s %u.%u.%u.%u", what, q[0], q[1], q[2], q[3]);
}

} // namespace

bool ShellNetworkWatch::Open() {
    if (watcher.Fd() >= 0) return true;
    if (!watcher.Open()) {
        if (debug) debug->printf("shell: no network notifications (%s)", std::strerror(errno));
        return false;
    }
    const std::vector<netwatch::Interface> interfaces = netwatch::ReadInterfaces();
    address = netwatch::PrimaryIPv4(interfaces);
    addresses = all_addresses(interfaces);
    log_address("address", address);
    return true;
}

int ShellNetworkWatch::TimeoutMs() const {
    if (!pending) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
}

void ShellNetworkWatch::Readable() {
    if (!watcher.Drain() || pending) return;
    pending = true;
    due = std::chrono::steady_clock::now() + SETTLE;
}

void ShellNetworkWatch::Tick() {
    if (!pending || std::chrono::steady_clock::now() < due) return;
    pending = false;
    Check();
}

void ShellNetworkWatch::Check() {
    const std::vector<netwatch::Interface> interfaces = netwatch::ReadInterfaces();
    const uint32_t now = netwatch::PrimaryIPv4(interfaces);
    const uint32_t before = address;
    std::set<uint32_t> all = all_addresses(interfaces);
    const bool lost = !std::includes(all.begin(), all.end(), addresses.begin(), addresses.end());
    address = now;
    addresses = std::move(all);
    ios_post_reachability(now != 0, true);
    if (now == before && !lost) return;
    if (now != before)
        log_address(now ? "address changed to" : "address lost, was", now ? now : before);
    else
        log_address("address gone beside", now);
    ios_post_app_active();
}
