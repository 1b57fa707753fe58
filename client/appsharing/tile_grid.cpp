#include "client/appsharing/tile_grid.h"

#include <cstddef>
#include <cstring>

namespace appsharing {

namespace {

constexpr uint32_t kColourBits = 0x00ffffff;
constexpr uint32_t kAllBits = 0xffffffff;

bool RowDiffers(const uint32_t* a, const uint32_t* b, int width, uint32_t mask) {
    // Equal bytes are the common case; the library's compare is the fastest way to see them.
    if (std::memcmp(a, b, std::size_t(width) * 4) == 0) return false;
    if (mask == kAllBits) return true;
    for (int x = 0; x < width; x++)
        if ((a[x] ^ b[x]) & mask) return true;
    return false;
}

class TileCompare {
public:
    TileCompare(const PictureView& a, const PictureView& b) : a(a), b(b) {}

    bool Row(int x, int y, int width, uint32_t mask) const {
        const std::size_t at = std::size_t(y) * std::size_t(a.pixelsPerRow) + std::size_t(x);
        return RowDiffers(a.pixels + at, b.pixels + at, width, mask);
    }
    bool Column(int x, int y, int height) const {
        for (int row = y; row < y + height; row++) {
            const std::size_t at = std::size_t(row) * std::size_t(a.pixelsPerRow) + std::size_t(x);
            if ((a.pixels[at] ^ b.pixels[at]) & kColourBits) return true;
        }
        return false;
    }
    // The first differing row of the tile from the top, or -1.
    int FirstRow(const TileChange& t, int width, int height, uint32_t mask) const {
        for (int r = 0; r < height; r++)
            if (Row(t.tileX, t.tileY + r, width, mask)) return r;
        return -1;
    }

private:
    PictureView a, b;
};

void TrimFullTile(const TileCompare& compare, TileChange& t, int top) {
    if (t.forced) return;
    if (top >= 1) {
        t.y += top;
        t.height -= top;
        t.trimTop = top;
    }
    // Upwards from the last row; row 0 is left to the top scan.
    for (int r = kTileSize - 1; r >= 1; r--) {
        if (!compare.Row(t.tileX, t.tileY + r, kTileSize, kColourBits)) continue;
        if (r < kTileSize - 1) {
            t.trimBottom = kTileSize - 1 - r;
            t.height -= t.trimBottom;
        }
        break;
    }
    for (int c = 0; c < kTileSize; c++) {
        if (!compare.Column(t.tileX + c, t.y, t.height)) continue;
        if (c > 0) {
            t.x += c;
            t.width -= c;
            t.trimLeft = c;
        }
        break;
    }
    for (int c = t.x + t.width - 1; c >= t.x; c--) {
        if (!compare.Column(c, t.y, t.height)) continue;
        t.trimRight = t.x + t.width - 1 - c;
        t.width -= t.trimRight;
        break;
    }
}

} // namespace

TileChange TileGrid::Tile(int column, int row) const {
    TileChange t;
    t.x = t.tileX = column * kTileSize;
    t.y = t.tileY = row * kTileSize;
    t.width = t.tileWidth = TileWidth(column);
    t.height = t.tileHeight = TileHeight(row);
    t.column = uint32_t(column);
    t.row = uint32_t(row);
    return t;
}

std::vector<TileChange> TileGrid::AllTiles() const {
    std::vector<TileChange> tiles;
    tiles.reserve(std::size_t(Rows()) * std::size_t(Columns()));
    for (int row = 0; row < Rows(); row++)
        for (int column = 0; column < Columns(); column++) {
            tiles.push_back(Tile(column, row));
            tiles.back().changed = tiles.back().forced = true;
        }
    return tiles;
}

void ApplicationTiles::Reset(int width, int height) {
    const TileGrid grid(width, height);
    columns = grid.Columns();
    blocks.assign(std::size_t(grid.Columns()) * std::size_t(grid.Rows()), TileBlock{});
    for (std::size_t i = 0; i < blocks.size(); i++) {
        blocks[i].column = uint32_t(i % std::size_t(columns));
        blocks[i].row = uint32_t(i / std::size_t(columns));
    }
}

TileBlock* ApplicationTiles::Find(uint32_t column, uint32_t row) {
    if (columns == 0 || column >= uint32_t(columns)) return nullptr;
    const std::size_t at = std::size_t(row) * std::size_t(columns) + column;
    return at < blocks.size() ? &blocks[at] : nullptr;
}

std::vector<TileChange> DetectChanges(const PictureView& previous, const PictureView& current, int width, int height,
                                      ApplicationTiles& tiles, int maxUpdates, uint32_t maxUpdateBytes) {
    const TileGrid grid(width, height);
    const TileCompare compare(previous, current);
    std::vector<TileChange> changed;
    changed.reserve(std::size_t(grid.Rows()) * std::size_t(grid.Columns()));
    for (int index = 0; index < grid.Rows() * grid.Columns(); index++) {
        TileChange t = grid.Tile(index % grid.Columns(), index / grid.Columns());
        if (TileBlock* block = tiles.Find(t.column, t.row)) {
            if (block->updates == maxUpdates || block->bytes > maxUpdateBytes) {
                block->version++;
                block->updates = 0;
                block->bytes = 0;
                t.forced = true;
            } else {
                t.forced = block->updates == 0;
            }
        }
        const bool lastColumn = int(t.column) == grid.Columns() - 1;
        const bool lastRow = int(t.row) == grid.Rows() - 1;
        if (!lastColumn && !lastRow) {
            // Alpha alone is no change inside the picture.
            const int top = compare.FirstRow(t, kTileSize, kTileSize, kColourBits);
            if (top < 0) continue;
            TrimFullTile(compare, t, top);
        } else if (!(lastColumn && lastRow)) {
            const int top = compare.FirstRow(t, t.tileWidth, t.tileHeight, kAllBits);
            if (top < 0) continue;
            if (top >= 1 && !t.forced) {
                t.y += top;
                t.height -= top;
                t.trimTop = top;
            }
        } else if (compare.FirstRow(t, t.tileWidth, t.tileHeight, kAllBits) < 0) {
            continue;
        }
        t.changed = true;
        changed.push_back(t);
    }
    return changed;
}

} // namespace appsharing
