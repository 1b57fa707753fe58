#pragma once

#include <chrono>
#include <cstdint>
#include <set>

#include "platform/netwatch/netwatch.h"

// The shell's watch of the machine's network, on the main thread's poll loop: once links,
// addresses and routes have settled after a change, the core learns the reachability, and when the
// machine's address changed or any address of it went away it reopens its sockets and connects to
// the PBX again (the app-active request): a connection on a gone address would otherwise hang on.
class ShellNetworkWatch {
public:
    // Changes arriving closer together than this are handled as one.
    static constexpr std::chrono::milliseconds SETTLE{200};

    ShellNetworkWatch() = default;
    ShellNetworkWatch(const ShellNetworkWatch&) = delete;
    ShellNetworkWatch& operator=(const ShellNetworkWatch&) = delete;

    // Opens the system's change notifications and notes the current address; false (logged) when
    // the system offers none.
    bool Open();
    // The descriptor to poll for readability; -1 when not open.
    int Fd() const { return watcher.Fd(); }
    // The poll timeout until the pending check is due: -1 when none is pending.
    int TimeoutMs() const;
    // The descriptor is readable.
    void Readable();
    // Runs the pending check when it is due.
    void Tick();
    // The address seen last (network byte order, 0 for none).
    uint32_t Address() const { return address; }

private:
    void Check();

    netwatch::Watcher watcher;
    uint32_t address = 0;
    std::set<uint32_t> addresses; // every IPv4 address of the interfaces
    bool pending = false;
    std::chrono::steady_clock::time_point due;
};
