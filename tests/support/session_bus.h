#pragma once

// A session bus of the test's own (dbus-daemon with the system's session configuration, so that the
// services of /usr/share/dbus-1/services start when asked), named in DBUS_SESSION_BUS_ADDRESS while
// the object lives; the daemon ends with it.

#include <memory>
#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace kolt_test {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        daemon.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        address = daemon.ReadLine();
        if (!address.empty()) env = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address);
    }
    bool Ready() const { return !address.empty(); }

    PeerProcess daemon;
    std::string address;
    std::unique_ptr<ScopedEnv> env;
};

} // namespace kolt_test
