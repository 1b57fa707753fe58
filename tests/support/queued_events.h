#pragma once

#include <string>
#include <vector>

#include "client/shell/bridge/ios_event.h"

// The events queued on a ring, as texts ("number|arg|arg"), taken off.
inline std::vector<std::string> queued_events(SlotRing& ring) {
    std::vector<std::string> out;
    ios_event core(ring);
    uint32_t at = ring.ReadPosition();
    while (at != ring.WritePosition()) {
        uint32_t end;
        UiEventView v = ios_event_view(ring, at, &end);
        std::string line = std::to_string(v.number);
        for (const std::string& a : v.args) line += "|" + a;
        out.push_back(line);
        at = end & RING_MASK;
        core.Consumed(at);
    }
    return out;
}
