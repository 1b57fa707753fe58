#pragma once

// A replayable arrival pattern of RTP audio packets sent every 20 ms: each arrives 0 to 80 ms late
// (a slow random walk, so neighbours rarely swap by themselves), 2 % change places with the packet
// after them and 1 % never arrive. The same seed gives the same trace everywhere.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

struct TraceArrival {
    uint32_t number;    // packet number: timestamp = number x the packet's samples
    uint32_t arrivalMs; // time of arrival after the first packet was sent
};

inline std::vector<TraceArrival> make_arrival_trace(uint32_t packets, uint32_t seed = 20261217) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-6, 6);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<TraceArrival> trace;
    int delay = 40;
    for (uint32_t i = 0; i < packets; i++) {
        delay = std::clamp(delay + step(random), 0, 80);
        if (percent(random) == 0) continue; // lost
        trace.push_back({i, i * 20 + static_cast<uint32_t>(delay)});
    }
    // swapped with the next: the later one comes first
    for (size_t i = 0; i + 1 < trace.size(); i++) {
        if (percent(random) < 2) {
            std::swap(trace[i].arrivalMs, trace[i + 1].arrivalMs);
            i++;
        }
    }
    std::stable_sort(trace.begin(), trace.end(),
                     [](const TraceArrival& a, const TraceArrival& b) { return a.arrivalMs < b.arrivalMs; });
    return trace;
}
