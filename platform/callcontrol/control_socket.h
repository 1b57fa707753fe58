#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/base/posix_io.h"

namespace kolt::callcontrol::internal {

// One headset as "<instance id>,<name>,<vendor id>,<product id>", the ids as C integer literals (0x1395
// or 5013). False, device untouched, when the text is malformed.
bool ParseHeadsetEntry(const std::string& entry, sdk::DeviceInfo& device);

// Runs one command line of the control socket (without its line end) and gives the reply line.
std::string RunControlCommand(const std::string& line);

// The control socket of the simulator: a Unix stream socket that only peers of this process's user may
// use, one command per line, one reply line per command. Commands run one at a time on its own thread.
class ControlSocket {
public:
    // Serves at path, replacing a stale socket there (never another kind of file). Null, with the reason
    // on standard error, when the socket cannot be made.
    static std::unique_ptr<ControlSocket> Open(const std::string& path);
    // Stops serving (after a command that is running) and removes the socket.
    ~ControlSocket();

    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

private:
    ControlSocket(std::string path, kolt_sdk::common_utils::UniqueFd listener, ino_t inode,
                  kolt_sdk::common_utils::UniqueFd wakeRead, kolt_sdk::common_utils::UniqueFd wakeWrite);
    void Run();

    const std::string m_path;
    kolt_sdk::common_utils::UniqueFd m_listener;
    const ino_t m_inode; // removed at the end only while the path still names our socket
    kolt_sdk::common_utils::UniqueFd m_wakeRead;
    kolt_sdk::common_utils::UniqueFd m_wakeWrite;
    std::thread m_thread;
};

} // namespace kolt::callcontrol::internal
