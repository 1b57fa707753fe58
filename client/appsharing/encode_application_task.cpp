/*
 * Runs one coding pass over a captured picture: it picks the tiles to send, codes their
 * rectangles, numbers each against the entry's tile table and posts the results to the sink. A
 * picture that can't be compared with the one before is announced by a resolution event and sent
 * as the full tile grid; otherwise only the differences go out. The pass ends by making its
 * picture the entry's previous one, which the next pass compares with. Passes of one entry must
 * therefore follow one another and never overlap.
 */
#include "client/appsharing/encode_application_task.h"

#include "client/appsharing/block_coder.h"
#include "client/appsharing/image_update.h"
#include "client/core/debug.h"

namespace appsharing {

EncodeApplicationTask::EncodeApplicationTask(STaskContext* context, IIoMux* iomux, UIoExec* sink,
                                             const IInstanceLog* log, ShareApplication* entry,
                                             std::unique_ptr<ApplicationBitmap> bitmap, const Limits& limits)
    : STask(context), iomux(iomux), sink(sink), log(log), entry(entry), bitmap(std::move(bitmap)), limits(limits) {
    // The parameter of the same name is const and hides the member, so the member's copy is raised
    // through this->.
    if (this->limits.maxUpdates < 1) this->limits.maxUpdates = 1;
    // The bitmap is logged through this-> because the parameter was moved from and is null by now.
    ILOG(log, LOG_APPSHARING,
         "EncodeApplicationTask(%p)::EncodeApplicationTask pApp=%p bitmap=%p maxNumUpates=%d jepgQuality=%d "
         "maxUpdateSum=%u",
         static_cast<void*>(this), static_cast<void*>(entry), static_cast<void*>(this->bitmap.get()),
         this->limits.maxUpdates, this->limits.jpegQuality, this->limits.maxUpdateBytes);
}

// Complete() follows on every path: a picture that can't be sent is only logged and ends the inner
// call early.
void EncodeApplicationTask::SStart() {
    EncodeApplicationBitmap();
    Complete();
}

// Pictures of another size or row stride start over: comparing rows of different strides would
// read pixels of the wrong places.
bool EncodeApplicationTask::BitmapsDiffer(const ApplicationBitmap& previous, const ApplicationBitmap& bitmap) {
    return previous.width != bitmap.width || previous.height != bitmap.height ||
           previous.pixelsPerRow != bitmap.pixelsPerRow;
}

void EncodeApplicationTask::EncodeApplicationBitmap() {
    std::vector<TileChange> tiles;
    if (!entry->previous || BitmapsDiffer(*entry->previous, *bitmap)) {
        if (entry->previous) ILOG(log, LOG_APPSHARING, "EncodeApplicationTask::bitmapsDiffer bitmaps differ");
        // A failure returns before the entry's previous picture is replaced, so the next capture
        // is again measured against the older picture, or starts over if there is none.
        if (!SendNewPicture(tiles)) {
            log->LogWrite("ImageBuffer(%p)::EncodeApplicationBitmap sendNewPicture failed", static_cast<void*>(this));
            return;
        }
    } else {
        tiles = DetectChanges(PictureView{entry->previous->pixels.data(), entry->previous->pixelsPerRow},
                              PictureView{bitmap->pixels.data(), bitmap->pixelsPerRow}, bitmap->width, bitmap->height,
                              entry->tiles, limits.maxUpdates, limits.maxUpdateBytes);
    }
    if (tiles.empty())
        ILOG(log, LOG_APPSHARING, "ImageBuffer(%p)::EncodeApplicationBitmap No diff blocks for %u available",
             static_cast<void*>(this), entry->appId);
    else
        EncodeDiffBlock(tiles, !entry->sentOnce);
    // The size is copied first, since the move on the next lines leaves bitmap null.
    entry->width = bitmap->width;
    entry->height = bitmap->height;
    entry->previous = std::move(bitmap);
    entry->sentOnce = true;
}

// The resolution event is posted before any update of the picture, and the tile table is reset to
// the new size before EncodeDiffBlock looks its blocks up there.
bool EncodeApplicationTask::SendNewPicture(std::vector<TileChange>& tiles) {
    if (bitmap->width < kTileSize || bitmap->height < kTileSize) return false; // no tile to send
    auto event = std::make_unique<ImageBufferIoMuxEvent>();
    event->type = kEventResolution;
    event->appId = entry->appId;
    event->width = bitmap->width;
    event->height = bitmap->height;
    Post(std::move(event));
    entry->tiles.Reset(bitmap->width, bitmap->height);
    tiles = TileGrid(bitmap->width, bitmap->height).AllTiles();
    return true;
}

void EncodeApplicationTask::EncodeDiffBlock(const std::vector<TileChange>& tiles, bool fullPicture) {
    const int width = bitmap->width, height = bitmap->height;
    if (!fullPicture) {
        int64_t area = 0;
        for (const TileChange& t : tiles) area += int64_t(t.width) * t.height;
        // The product is formed in 64 bits: a picture of 7680 x 4320 has 33177600 pixels, and 80
        // times that no longer fits a 32-bit int. For 1000 x 500 the limit is 400000 pixels.
        const int64_t limit = int64_t(width) * height * 80 / 100;
        if (area > limit)
            log->LogWrite(
                "ImageBuffer(%p)::EncodeDiffBlock too many changes! Send a poor quality image changed=%lld>%lld "
                "blocks=%zu width=%d height=%d",
                static_cast<void*>(this), static_cast<long long>(area), static_cast<long long>(limit), tiles.size(),
                width, height);
    }
    // The rectangles keep the order of the tiles, because the loop below pairs coded[i] with
    // tiles[i].
    std::vector<BlockRect> rects;
    rects.reserve(tiles.size());
    for (const TileChange& t : tiles) rects.push_back(BlockRect{t.x, t.y, t.width, t.height});
    std::vector<CodedRect> coded =
        EncodeBlocks(bitmap->pixels.data(), bitmap->pixelsPerRow, rects, limits.jpegQuality, log, limits.coders);
    for (size_t i = 0; i < tiles.size(); i++) {
        const TileChange& t = tiles[i];
        if (coded[i].status == BlockStatus::NoMemory) return;
        // A skipped rectangle leaves the tile's version and count as they were, so the numbers
        // sent for a tile have no gap.
        if (coded[i].status == BlockStatus::Skipped) continue;
        TileBlock* block = entry->tiles.Find(t.column, t.row);
        if (!block) continue;
        auto update = std::make_unique<ImageUpdate>();
        update->column = t.column;
        update->row = t.row;
        // Positions are sent relative to the tile's corner: x 300 in a tile that starts at 256
        // becomes 44.
        update->x = t.x - t.tileX;
        update->y = t.y - t.tileY;
        update->width = t.width;
        update->height = t.height;
        update->coding = coded[i].block.coding;
        update->data = std::move(coded[i].block.data);
        // Within a version, updates count up from 0, and a whole-tile update opens the next
        // version. Starting at version v, the sequence whole, part, part, whole is numbered (v,0),
        // (v,1), (v,2), (v+1,0).
        if (block->updates != 0 && !t.WholeTile()) {
            update->version = block->version;
            update->update = block->updates;
            // The size is read from the update, as the coded block's data has been moved there.
            // Only the partial updates of the current version add to this sum.
            block->bytes += uint32_t(update->data.size());
            block->updates++;
        } else {
            if (block->updates != 0) {
                // An update as large as the tile is a new version.
                block->version++;
                block->updates = 0;
                block->bytes = 0;
            }
            update->version = block->version;
            update->update = 0;
            if (!t.WholeTile())
                log->LogWrite("Version without right coordinates!!! v=%u,u=%u %d,%d %d,%d %d,%d", update->version,
                              update->update, t.x, t.y, t.tileX, t.tileY, t.width, t.height);
            block->updates = 1;
        }
        auto event = std::make_unique<ImageBufferIoMuxEvent>();
        event->type = kEventImageUpdate;
        event->appId = entry->appId;
        event->update = std::move(update);
        Post(std::move(event));
    }
}

// release() gives the event away: the sink's IoExec takes the pointer back into a unique_ptr and
// frees it.
void EncodeApplicationTask::Post(std::unique_ptr<ImageBufferIoMuxEvent> event) {
    iomux->SetExecLocked(sink, event.release());
}

} // namespace appsharing
