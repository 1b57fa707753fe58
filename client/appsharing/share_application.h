#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/appsharing/application_bitmap.h"
#include "client/appsharing/tile_grid.h"
#include "client/core/istd_list.h"

namespace appsharing {

class IScreenBuffer;

// One shareable entry: a display or a window. While a capture or coding task of the entry runs,
// only that task touches the picture, the tiles and the flags below.
struct ShareApplication : istd::listElement<ShareApplication> {
    int32_t displayId = -1;                                              // a screen entry's display; -1 for a window
    int displayX = 0, displayY = 0, displayWidth = 0, displayHeight = 0; // a screen entry's area of the root
    int64_t windowNumber = -1;                                           // a window entry's window; -1 for a screen
    uint32_t appId = 0;
    std::string name, description;
    std::string icon; // Base64 of a 32 x 32 PNG

    std::unique_ptr<ApplicationBitmap> previous; // the last coded picture
    int width = 0, height = 0;
    ApplicationTiles tiles;
    bool sentOnce = false;

    bool minimized = false;
    bool overlapped = false;
    bool sharing = false;
    bool cleanPending = false;
    bool seen = false;
    bool videoMode = false;
    int scale = 100;
    IScreenBuffer* screenBuffer = nullptr; // receiver of the image updates; none for video use
};

} // namespace appsharing
