#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/core/istd_list.h"

namespace appsharing {

// One coded rectangle of a tile, numbered within the tile's versions.
struct ImageUpdate {
    uint32_t column = 0, row = 0;
    int x = 0, y = 0; // inside the tile
    int width = 0, height = 0;
    uint32_t version = 0;
    uint32_t update = 0; // 0: a version (the whole tile)
    uint32_t coding = 0; // BlockCoding
    std::vector<uint8_t> data;
};

// What the workers and the loop post to the image buffer's loop side.
enum ImageBufferEventType : uint32_t {
    kEventEntriesDropped = 4,
    kEventImageUpdate = 8,
    kEventCloseFinished = 10,
    kEventNothing = 11,
    kEventResolution = 13,
    kEventDisplayLost = 14,
};

struct ImageBufferIoMuxEvent : istd::listElement<ImageBufferIoMuxEvent> {
    uint32_t type = 0;
    uint32_t appId = 0;
    int width = 0, height = 0;           // resolution
    std::unique_ptr<ImageUpdate> update; // image update
};

} // namespace appsharing
