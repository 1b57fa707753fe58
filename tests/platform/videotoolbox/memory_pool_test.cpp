#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/videotoolbox/memory_pool.h"

namespace memory_pool_test {

TEST(MemoryPool, ABlockLetGoOfComesBackForTheNextPictureOfItsSize) {
    vt::MemoryPool pool(2);
    std::shared_ptr<uint8_t> a = pool.Take(460800);
    ASSERT_TRUE(a);
    std::memset(a.get(), 7, 460800);
    uint8_t* first = a.get();
    a.reset();
    std::shared_ptr<uint8_t> b = pool.Take(460800);
    EXPECT_EQ(b.get(), first);
    // Held blocks are not handed out twice.
    std::shared_ptr<uint8_t> c = pool.Take(460800);
    EXPECT_NE(c.get(), b.get());
}

TEST(MemoryPool, ANewSizeLetsTheOldBlocksGoAndKeepBoundsWhatWaits) {
    vt::MemoryPool pool(1);
    std::shared_ptr<uint8_t> a = pool.Take(1000), b = pool.Take(1000);
    const uint8_t* kept = a.get();
    a.reset();
    b.reset(); // beyond the one kept: freed
    std::shared_ptr<uint8_t> again = pool.Take(1000);
    EXPECT_EQ(again.get(), kept);
    std::shared_ptr<uint8_t> other = pool.Take(2000);
    again.reset(); // of the old size: freed, not kept
    std::shared_ptr<uint8_t> next = pool.Take(2000);
    ASSERT_TRUE(next);
    std::memset(next.get(), 1, 2000); // all 2000 bytes its own (ASan would see a smaller block)
}

TEST(MemoryPool, BlocksLetGoOfOnOtherThreadsAndAfterThePoolHasGone) {
    std::vector<std::shared_ptr<uint8_t>> held;
    {
        vt::MemoryPool pool;
        for (int round = 0; round < 50; round++) {
            std::vector<std::shared_ptr<uint8_t>> taken;
            for (int i = 0; i < 3; i++) taken.push_back(pool.Take(4096));
            std::thread coder([taken = std::move(taken)]() mutable { taken.clear(); });
            coder.join();
        }
        held.push_back(pool.Take(4096));
    }
    // The pool is gone; its last block still belongs to its holder, and is freed when let go of.
    std::memset(held[0].get(), 3, 4096);
    held.clear();
}

} // namespace memory_pool_test
