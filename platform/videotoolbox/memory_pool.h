#pragma once

// Memory of one size for pictures, handed out again once its holder lets go, as Core Video's
// buffer pools do: a coder at its frame rate neither allocates nor faults pages in per frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace vt {

class MemoryPool {
public:
    // Keeps at most keep released blocks for reuse.
    explicit MemoryPool(size_t keep = 4) : shelf(std::make_shared<Shelf>(keep)) {}

    // A block of size bytes, its contents undefined, or none when memory runs out; any thread may
    // let go of it, also after the pool has gone. A new size lets the blocks of the old one go.
    std::shared_ptr<uint8_t> Take(size_t size) {
        std::unique_ptr<uint8_t[]> block;
        {
            std::lock_guard<std::mutex> lock(shelf->mutex);
            if (size != shelf->size) {
                shelf->free.clear();
                shelf->size = size;
            }
            if (!shelf->free.empty()) {
                block = std::move(shelf->free.back());
                shelf->free.pop_back();
            }
        }
        if (!block) block.reset(new (std::nothrow) uint8_t[size]);
        if (!block) return nullptr;
        return std::shared_ptr<uint8_t>(block.release(), [shelf = shelf, size](uint8_t* p) {
            std::unique_ptr<uint8_t[]> back(p);
            std::lock_guard<std::mutex> lock(shelf->mutex);
            if (size == shelf->size && shelf->free.size() < shelf->keep) shelf->free.push_back(std::move(back));
        });
    }

private:
    struct Shelf {
        explicit Shelf(size_t keep) : keep(keep) {}
        std::mutex mutex;
        const size_t keep;
        size_t size = 0;
        std::vector<std::unique_ptr<uint8_t[]>> free;
    };
    std::shared_ptr<Shelf> shelf;
};

} // namespace vt
