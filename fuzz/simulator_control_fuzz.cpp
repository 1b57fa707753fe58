// Any text sent to the device simulator's control socket, line by line: command parsing and every
// command's arguments, with the Zoom client's verb of the Zoom bridge registered beside the built-ins.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/callcontrol/control_socket.h"
#include "platform/callcontrol/simulator.h"
#include "platform/zoomsdk/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Waits are bounded by what is queued, never by the number given: keep them short anyway.
        if (line.rfind("idle", 0) != 0 && line.rfind("zoom idle", 0) != 0) {
            std::string reply = kolt::callcontrol::internal::RunControlCommand(line);
            if (reply.find('\n') != std::string::npos) __builtin_trap(); // one line per reply
        }
        start = end + 1;
    }
    kolt::callcontrol::simulator::GetDeviceSimulator().WaitUntilIdle();
    zoomsdk::simulator::GetZoomSimulator().WaitUntilIdle();
    kolt::callcontrol::simulator::GetDeviceSimulator().Reset();
    zoomsdk::simulator::GetZoomSimulator().Reset();
    return 0;
}
