#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace appsharing {

constexpr int kTileSize = 128;

// A tile's numbering: its whole picture is a version, changed rectangles within it numbered updates.
struct TileBlock {
    uint32_t column = 0, row = 0;
    uint8_t version = 0;
    uint8_t updates = 0; // 0: the current version has not been sent
    uint32_t bytes = 0;  // update bytes since the version
};

// A tile of one pass and the rectangle of it that changed, in picture coordinates.
struct TileChange {
    int x = 0, y = 0; // the changed rectangle after trimming
    int tileX = 0, tileY = 0;
    int width = 0, height = 0; // of the rectangle
    int tileWidth = 0, tileHeight = 0;
    int trimTop = 0, trimBottom = 0, trimLeft = 0, trimRight = 0;
    uint32_t column = 0, row = 0;
    bool changed = false;
    bool forced = false; // sent whole: the tile's current version has not been sent

    bool WholeTile() const { return x == tileX && y == tileY && width == tileWidth && height == tileHeight; }
};

// The tiles of a picture of at least 128 x 128 pixels: 128 x 128 each, the last column and row
// taking the remainder, so at most 255 pixels a side.
class TileGrid {
public:
    TileGrid(int width, int height) : width(width), height(height) {}
    int Columns() const { return width / kTileSize; }
    int Rows() const { return height / kTileSize; }
    int TileWidth(int column) const { return column == Columns() - 1 ? kTileSize + width % kTileSize : kTileSize; }
    int TileHeight(int row) const { return row == Rows() - 1 ? kTileSize + height % kTileSize : kTileSize; }
    // The tile at (column, row), whole, neither changed nor forced.
    TileChange Tile(int column, int row) const;
    // Every tile, changed and forced, in row-major order.
    std::vector<TileChange> AllTiles() const;

private:
    int width, height;
};

// The numbering blocks of an entry's tiles.
class ApplicationTiles {
public:
    // Fresh blocks (version 0, nothing sent) for every tile of a new picture size.
    void Reset(int width, int height);
    void Clear() { blocks.clear(), columns = 0; }
    TileBlock* Find(uint32_t column, uint32_t row);

private:
    std::vector<TileBlock> blocks;
    int columns = 0;
};

struct PictureView {
    const uint32_t* pixels;
    int pixelsPerRow;
};

// The tiles whose pixels differ between two pictures of the same size and stride, each narrowed to
// the rows and columns that changed, in row-major order. Tiles due for a new version (after
// `maxUpdates` updates or more than `maxUpdateBytes` update bytes) get it here and, like tiles whose
// version has not been sent, go whole.
std::vector<TileChange> DetectChanges(const PictureView& previous, const PictureView& current, int width, int height,
                                      ApplicationTiles& tiles, int maxUpdates, uint32_t maxUpdateBytes);

} // namespace appsharing
