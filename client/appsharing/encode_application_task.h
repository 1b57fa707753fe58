#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/appsharing/application_bitmap.h"
#include "client/appsharing/share_application.h"
#include "client/appsharing/tile_grid.h"
#include "client/core/stask.h"

class IInstanceLog;

namespace appsharing {

struct ImageBufferIoMuxEvent;

// Compares a capture with the entry's previous picture tile by tile on a worker thread, codes the
// changed rectangles and numbers them. Results go to `sink` on the loop as ImageBufferIoMuxEvents
// (owned by the sink): a resolution event for a new picture size, an image update per rectangle.
// Meanwhile nothing else touches the entry's picture, tiles and flags.
class EncodeApplicationTask : public STask, public istd::listElement<EncodeApplicationTask> {
public:
    struct Limits {
        int maxUpdates = 32; // at least 1
        int jpegQuality = 65;
        uint32_t maxUpdateBytes = 5000;
        unsigned coders = 1; // threads that code the rectangles of one picture
    };

    EncodeApplicationTask(STaskContext* context, IIoMux* iomux, UIoExec* sink, const IInstanceLog* log,
                          ShareApplication* entry, std::unique_ptr<ApplicationBitmap> bitmap, const Limits& limits);

    void SStart() override;

    ShareApplication* Entry() const { return entry; }

private:
    static bool BitmapsDiffer(const ApplicationBitmap& previous, const ApplicationBitmap& bitmap);
    void EncodeApplicationBitmap();
    bool SendNewPicture(std::vector<TileChange>& tiles);
    void EncodeDiffBlock(const std::vector<TileChange>& tiles, bool fullPicture);
    void Post(std::unique_ptr<ImageBufferIoMuxEvent> event);

    IIoMux* iomux;
    UIoExec* sink;
    const IInstanceLog* log;
    ShareApplication* entry;
    std::unique_ptr<ApplicationBitmap> bitmap;
    Limits limits;
};

} // namespace appsharing
