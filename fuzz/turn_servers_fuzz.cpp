// The TURN text a registration hands over: one or two servers with ports and parameters. A server
// in use has a host; its port is never 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/media/turn_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (bool prefer : {false, true}) {
        TurnServers s = TurnServers::parse(text.c_str(), prefer);
        for (const TurnServerEntry* e : {&s.server, &s.alternate})
            if (e->port && e->host.empty()) std::abort();
        if (!s.second && !(s.server == s.alternate)) std::abort();
    }
    return 0;
}
