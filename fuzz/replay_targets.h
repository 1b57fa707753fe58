#pragma once
// The fuzz targets that the test build's replay executable carries, ended by a null entry.
#include <cstddef>
#include <cstdint>

struct ReplayTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

extern const ReplayTarget replayTargets[];
