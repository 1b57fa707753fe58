/*
 * Runs coding passes over generated pictures and checks both the tile updates they produce and the
 * picture a viewer rebuilds from them. Run starts one task on the loop, waits for its completion,
 * then replays the collected events into a TileViewer. What a pass compares against lives in
 * entry, so consecutive passes build on each other unless a test clears previous and sentOnce. The
 * viewer also lives on between passes, because a partial update only makes sense on top of the
 * tile already there. Run has to be called from a script started with Play.
 */
#include "client/appsharing/encode_application_task.h"

#include <gtest/gtest.h>

#include <random>

#include "client/appsharing/block_coder.h"
#include "client/appsharing/image_update.h"
#include "tests/support/loop_driver.h"
#include "tests/support/picture_decode.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/tile_viewer.h"

namespace encode_application_task_test {

using namespace appsharing;

// A picture of a few colours per tile, so every PNG is lossless and the rebuilt picture exact.
std::unique_ptr<ApplicationBitmap> Pattern(int width, int height, int pixelsPerRow = 0) {
    auto b = std::make_unique<ApplicationBitmap>();
    b->width = width;
    b->height = height;
    // Zero means rows without padding. A larger value leaves columns at the right that belong to
    // no tile and stay opaque black.
    b->pixelsPerRow = pixelsPerRow ? pixelsPerRow : width;
    b->pixels.assign(size_t(b->pixelsPerRow) * size_t(height), 0xff000000);
    // The first term picks one of six colours by 8 x 4 cells; the second is constant within a 128
    // x 128 square and sets neighbouring squares apart. At x = 136, y = 4 the cell term is (17 +
    // 1) % 6 = 0 and the square term 1 * 0x10, giving 0xff000010.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            b->pixels[size_t(y) * size_t(b->pixelsPerRow) + size_t(x)] =
                0xff000000 | (uint32_t((x / 8 + y / 4) % 6) * 0x2a1503 + uint32_t(x / 128 + 3 * (y / 128)) * 0x10);
    return b;
}

// Run takes its bitmap over, so a test that still needs the pixels for changes or for the final
// comparison copies them first.
std::unique_ptr<ApplicationBitmap> Copy(const ApplicationBitmap& from) {
    auto b = std::make_unique<ApplicationBitmap>();
    b->width = from.width;
    b->height = from.height;
    b->pixelsPerRow = from.pixelsPerRow;
    b->pixels = from.pixels;
    return b;
}

// Coordinates are those of the whole picture and are not clipped, so the rectangle must lie inside
// it.
void Fill(ApplicationBitmap& b, int x, int y, int w, int h, uint32_t colour) {
    for (int row = y; row < y + h; row++)
        for (int col = x; col < x + w; col++) b.pixels[size_t(row) * size_t(b.pixelsPerRow) + size_t(col)] = colour;
}

class Sink : public UIoExec {
public:
    // Takes ownership of the event and keeps the order of arrival, which Run relies on to check
    // that the size precedes the tiles.
    void IoExec(void* context) override { events.emplace_back(static_cast<ImageBufferIoMuxEvent*>(context)); }
    std::vector<std::unique_ptr<ImageBufferIoMuxEvent>> events;
};

struct Pass {
    // Stays false, with width and height 0, when the pass sent no size because the picture kept
    // its layout.
    bool resolution = false;
    int width = 0, height = 0;
    std::vector<ImageUpdate> updates;
};

class EncodeApplicationTaskTest : public ::testing::Test, public UTask {
protected:
    // Runs one coding pass of `bitmap` for the entry on the pool, from a script thread.
    Pass Run(std::unique_ptr<ApplicationBitmap> bitmap, EncodeApplicationTask::Limits limits = {}) {
        Pass pass;
        driver.OnLoop([&] {
            sink.events.clear();
            done = false;
            // The task takes the bitmap but only points to entry and sink, so both must stay alive
            // until it completes. TaskComplete deletes it.
            auto* task = new EncodeApplicationTask(&pool, loop.get(), &sink, &log, &entry, std::move(bitmap), limits);
            task->Start(this);
        });
        // Nothing is read from the sink until the task has completed, so the events looked at
        // below are those of the whole pass.
        EXPECT_TRUE(driver.Await([&] { return done; }));
        driver.OnLoop([&] {
            for (auto& e : sink.events) {
                if (e->type == kEventResolution) {
                    EXPECT_TRUE(pass.updates.empty()) << "the size comes first";
                    EXPECT_EQ(e->appId, entry.appId);
                    pass.resolution = true;
                    pass.width = e->width;
                    pass.height = e->height;
                    // The viewer needs the new size before any tile of it is applied.
                    viewer.Resize(e->width, e->height);
                } else {
                    ASSERT_EQ(e->type, kEventImageUpdate);
                    EXPECT_EQ(e->appId, entry.appId);
                    // Applied before the move on the next line, which takes the update's data
                    // away.
                    viewer.Apply(*e->update);
                    pass.updates.push_back(std::move(*e->update));
                }
            }
        });
        return pass;
    }

    // Plays the script against the loop.
    void Play(std::function<void()> script) { driver.Play(std::move(script)); }

    // The task is deleted first and done set last, since done is what lets the waiting script go
    // on.
    void TaskComplete(ITask* task) override {
        delete task;
        done = true;
    }
    // Finishes through TaskComplete, so a failed task is freed and the script is released at once
    // instead of waiting in vain.
    void TaskFailed(ITask* task) override {
        ADD_FAILURE() << "task failed";
        TaskComplete(task);
    }

    // Declared first because the driver and the pool are built on it, and so destroyed after them.
    TaskLoop loop;
    LoopDriver driver{loop.get()};
    PoolContext pool{loop.get()};
    TestInstanceLog log;
    Sink sink;
    kolt_test::TileViewer viewer;
    // Carries the previous picture and the tile numbering from one pass to the next.
    ShareApplication entry;
    bool done = false;

    void SetUp() override { entry.appId = 7; }
};

TEST_F(EncodeApplicationTaskTest, FirstPictureIsOneVersionPerTileAfterItsSize) {
    const struct {
        int width, height;
        // The last column and row absorb the remainder instead of forming small tiles. A width of
        // 300 gives two columns, of 128 and 172; a height of 400 gives three rows, the last 400 -
        // 256 = 144 high.
        std::vector<std::array<int, 4>> tiles; // column, row, width, height
    } cases[] = {
        {300, 200, {{0, 0, 128, 200}, {1, 0, 172, 200}}},
        {256, 128, {{0, 0, 128, 128}, {1, 0, 128, 128}}},
        {640,
         400,
         {{0, 0, 128, 128},
          {1, 0, 128, 128},
          {2, 0, 128, 128},
          {3, 0, 128, 128},
          {4, 0, 128, 128},
          {0, 1, 128, 128},
          {1, 1, 128, 128},
          {2, 1, 128, 128},
          {3, 1, 128, 128},
          {4, 1, 128, 128},
          {0, 2, 128, 144},
          {1, 2, 128, 144},
          {2, 2, 128, 144},
          {3, 2, 128, 144},
          {4, 2, 128, 144}}},
    };
    Play([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.width);
            // Clearing both makes the next pass a first picture again, although the fixture is
            // shared by the cases.
            entry.previous.reset();
            entry.sentOnce = false;
            auto bitmap = Pattern(c.width, c.height);
            const auto copy = Copy(*bitmap);
            const Pass pass = Run(std::move(bitmap));
            EXPECT_TRUE(pass.resolution);
            EXPECT_EQ(pass.width, c.width);
            EXPECT_EQ(pass.height, c.height);
            ASSERT_EQ(pass.updates.size(), c.tiles.size());
            for (size_t i = 0; i < c.tiles.size(); i++) {
                const ImageUpdate& u = pass.updates[i];
                EXPECT_EQ((std::array<int, 4>{int(u.column), int(u.row), u.width, u.height}), c.tiles[i]);
                EXPECT_EQ(u.x, 0);
                EXPECT_EQ(u.y, 0);
                EXPECT_EQ(u.version, 0u);
                EXPECT_EQ(u.update, 0u);
            }
            EXPECT_EQ(viewer.Psnr(*copy), 99);
            EXPECT_TRUE(entry.sentOnce);
        }
    });
}

// Changes of a 512 x 384 picture (full tiles in columns 0-2 of rows 0-1) after its first pass.
TEST_F(EncodeApplicationTaskTest, ChangesAreFoundTrimmedAndNumbered) {
    const uint32_t red = 0xffff0000;
    // The picture has four columns and three rows, so column 3 and row 2 are the last ones. Tiles
    // there are trimmed less: a change at row 40 of a last-column tile sends 128 x 88 from there
    // down, and the corner tile is always sent whole.
    const struct {
        const char* what;
        std::function<void(ApplicationBitmap&)> change;
        // Positions are relative to the tile. In the first case x 133 to 137 and y 10 to 20 fall
        // into tile (1, 0) as x 5, y 10, size 5 x 11. A partial change keeps version 0 and counts
        // the update up to 1; a whole tile takes version 1 and restarts at update 0.
        std::vector<std::array<int, 8>> updates; // column, row, x, y, width, height, version, update
    } cases[] = {
        {"rows 10-20, columns 5-9",
         [&](ApplicationBitmap& b) { Fill(b, 128 + 5, 10, 5, 11, red); },
         {{1, 0, 5, 10, 5, 11, 0, 1}}},
        {"row 0 alone keeps the height",
         [&](ApplicationBitmap& b) { Fill(b, 3, 128, 2, 1, red); },
         {{0, 1, 3, 0, 2, 128, 0, 1}}},
        {"last row scanned up to 127",
         [&](ApplicationBitmap& b) { Fill(b, 256 + 60, 127, 1, 1, red); },
         {{2, 0, 60, 127, 1, 1, 0, 1}}},
        {"alpha alone in a full tile", [&](ApplicationBitmap& b) { b.pixels[130] &= 0x00ffffff; }, {}},
        {"alpha in the last column: top trimming only",
         [&](ApplicationBitmap& b) { b.pixels[size_t(40) * 512 + 400] &= 0x00ffffff; },
         {{3, 0, 0, 40, 128, 88, 0, 1}}},
        {"last row: top trimming only",
         [&](ApplicationBitmap& b) { Fill(b, 10, 256 + 50, 3, 3, red); },
         {{0, 2, 0, 50, 128, 78, 0, 1}}},
        {"last tile: always whole, a new version",
         [&](ApplicationBitmap& b) { Fill(b, 500, 380, 1, 1, red); },
         {{3, 2, 0, 0, 128, 128, 1, 0}}},
        {"a change as large as the tile: a new version",
         [&](ApplicationBitmap& b) { Fill(b, 0, 0, 128, 128, red); },
         {{0, 0, 0, 0, 128, 128, 1, 0}}},
        {"two tiles, row-major",
         [&](ApplicationBitmap& b) {
             // Painted before the upper-left change on purpose of order: it falls into tile (1, 1)
             // at 72, 72, yet must be reported after tile (0, 1).
             Fill(b, 200, 200, 2, 2, red);
             Fill(b, 10, 130, 4, 1, red);
         },
         {{0, 1, 10, 2, 4, 1, 0, 1}, {1, 1, 72, 72, 2, 2, 0, 1}}},
    };
    Play([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            entry.previous.reset();
            entry.sentOnce = false;
            auto base = Pattern(512, 384);
            // Both copies are taken before the bitmaps are handed to Run, which leaves the
            // originals empty.
            auto changed = Copy(*base);
            c.change(*changed);
            const auto expected = Copy(*changed);
            // Sets the baseline that the second pass is compared with; its own updates are not
            // checked here.
            Run(std::move(base));
            const Pass pass = Run(std::move(changed));
            EXPECT_FALSE(pass.resolution);
            std::vector<std::array<int, 8>> got;
            for (const ImageUpdate& u : pass.updates)
                got.push_back({int(u.column), int(u.row), u.x, u.y, u.width, u.height, int(u.version), int(u.update)});
            EXPECT_EQ(got, c.updates);
            EXPECT_EQ(viewer.Psnr(*expected), 99);
        }
    });
}

// A tile's updates are bounded by count and by bytes: then its next change is a new version.
TEST_F(EncodeApplicationTaskTest, UpdateLimitsStartANewVersion) {
    Play([&] {
        auto picture = Pattern(512, 384);
        Run(Copy(*picture));
        // Each round changes one more pixel of tile (0, 0), so each yields a single update,
        // numbered 1 to 31, still within version 0.
        for (int i = 1; i <= 31; i++) {
            Fill(*picture, 10 + i, 10, 1, 1, 0xff0000ff + uint32_t(i));
            const Pass pass = Run(Copy(*picture));
            ASSERT_EQ(pass.updates.size(), 1u);
            EXPECT_EQ(pass.updates[0].version, 0u);
            EXPECT_EQ(pass.updates[0].update, uint32_t(i));
        }
        // The 32nd change to the same tile. One pixel differs, but the whole 128 x 128 tile must
        // be sent as version 1, update 0.
        Fill(*picture, 60, 60, 1, 1, 0xff00ff00);
        Pass pass = Run(Copy(*picture));
        ASSERT_EQ(pass.updates.size(), 1u);
        EXPECT_EQ(pass.updates[0].version, 1u);
        EXPECT_EQ(pass.updates[0].update, 0u);
        EXPECT_EQ(pass.updates[0].width, 128);
        EXPECT_EQ(pass.updates[0].height, 128);

        // Noisy updates of tile (1, 0) until their bytes pass 5000.
        std::mt19937 random(5);
        uint32_t bytes = 0;
        int updates = 0;
        // An update is still allowed while the bytes before it total at most 5000, so the one that
        // crosses the limit belongs to version 0 too. Numbering starts at 1 here because tiles are
        // counted separately.
        while (bytes <= 5000) {
            for (int y = 20; y < 60; y++)
                for (int x = 128 + 20; x < 128 + 60; x++)
                    picture->pixels[size_t(y) * 512 + size_t(x)] = 0xff000000 | (random() & 0xffffff);
            pass = Run(Copy(*picture));
            ASSERT_EQ(pass.updates.size(), 1u);
            EXPECT_EQ(pass.updates[0].update, uint32_t(++updates));
            bytes += uint32_t(pass.updates[0].data.size());
        }
        // A single pixel would make a tiny update, so the new version can only come from the bytes
        // already spent on this tile.
        Fill(*picture, 128 + 30, 30, 1, 1, 0xff00ff00);
        pass = Run(Copy(*picture));
        ASSERT_EQ(pass.updates.size(), 1u);
        EXPECT_EQ(pass.updates[0].version, 1u);
        EXPECT_EQ(pass.updates[0].update, 0u);
        EXPECT_GE(viewer.Psnr(*picture), 30); // the noise went as JPEG
    });
}

TEST_F(EncodeApplicationTaskTest, VersionsWrapAfter255) {
    Play([&] {
        auto picture = Pattern(128, 128); // one tile, the last: every change is a new version
        Run(Copy(*picture));
        for (int i = 1; i <= 256; i++) {
            // The value differs from the one before in each round, so a change is always found. At
            // i = 255 the version is 255, and at i = 256 it is back to 0.
            picture->pixels[5] = 0xff000000 | uint32_t(i);
            const Pass pass = Run(Copy(*picture));
            ASSERT_EQ(pass.updates.size(), 1u);
            ASSERT_EQ(pass.updates[0].version, uint32_t(i & 0xff));
        }
    });
}

// A new size or a new row stride starts over: size first, every tile a version 0 again.
TEST_F(EncodeApplicationTaskTest, NewSizeOrStrideIsANewPicture) {
    Play([&] {
        Run(Pattern(512, 384));
        // Alters the kept picture, not the new one: a pass that wrongly compared the two would
        // find a difference in this tile.
        Fill(*entry.previous, 0, 0, 1, 1, 0xff123456); // tile (0, 0) has an update next
        // The order matters, since entry is not cleared between cases: the second differs from the
        // first only in its stride of 700. Tiles are 5 x 3 = 15 for 640 x 384 and 2 x 1 = 2 for
        // 300 x 200.
        const struct {
            int width, height, perRow;
            size_t tiles;
        } cases[] = {{640, 384, 640, 15}, {640, 384, 700, 15}, {300, 200, 300, 2}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.perRow);
            auto picture = Pattern(c.width, c.height, c.perRow);
            const auto copy = Copy(*picture);
            const Pass pass = Run(std::move(picture));
            EXPECT_TRUE(pass.resolution);
            EXPECT_EQ(pass.width, c.width);
            ASSERT_EQ(pass.updates.size(), c.tiles);
            for (const ImageUpdate& u : pass.updates) {
                EXPECT_EQ(u.version, 0u);
                EXPECT_EQ(u.update, 0u);
            }
            // With the 700 stride this also shows that the 60 padding pixels per row do not shift
            // the rebuilt picture.
            EXPECT_EQ(viewer.Psnr(*copy), 99);
        }
    });
}

} // namespace encode_application_task_test
