#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// A ring of 16384 slots of 8 bytes between exactly one writer thread and one reader thread. Each
// side writes only its own position word and only its low 14 bits (the upper bits belong to others),
// publishing with release and reading the other side's word with acquire. No lock is taken.
constexpr uint32_t RING_SLOTS = 16384;
constexpr uint32_t RING_MASK = RING_SLOTS - 1;

class SlotRing {
public:
    SlotRing() : slots(new uint64_t[RING_SLOTS]()) {}
    SlotRing(const SlotRing&) = delete;
    SlotRing& operator=(const SlotRing&) = delete;

    uint64_t& Slot(uint32_t position) { return slots[position & RING_MASK]; }
    uint64_t Slot(uint32_t position) const { return slots[position & RING_MASK]; }

    uint32_t WritePosition() const { return write.load(std::memory_order_acquire) & RING_MASK; }
    // Sequentially consistent: the writer's look at it after announcing that it waits for room
    // must not be ordered before that announcement.
    uint32_t ReadPosition() const { return read.load(std::memory_order_seq_cst) & RING_MASK; }
    bool Empty() const { return WritePosition() == ReadPosition(); }

    void PublishWrite(uint32_t position) {
        const uint32_t word = write.load(std::memory_order_relaxed);
        write.store((word & ~RING_MASK) | (position & RING_MASK), std::memory_order_release);
    }
    // Returns whether the writer waits for room (it then needs a wake-up).
    bool PublishRead(uint32_t position) {
        const uint32_t word = read.load(std::memory_order_relaxed);
        read.store((word & ~RING_MASK) | (position & RING_MASK), std::memory_order_seq_cst);
        return writerWaiting.load(std::memory_order_seq_cst);
    }

    // Set by the writer while entries wait in its overflow list.
    alignas(64) std::atomic<bool> writerWaiting{false};

private:
    std::unique_ptr<uint64_t[]> slots;
    // Each word on a cache line of its own: the two threads write them message by message.
    alignas(64) std::atomic<uint32_t> write{0};
    alignas(64) std::atomic<uint32_t> read{0};
};

// The writer's side: it releases what consumed entries still own, writes an entry only where it
// fits (never over a slot the reader has not passed or whose copies are not yet released), and
// keeps what does not fit in an overflow list that moves in, in order, as room appears. Nothing
// blocks and nothing is lost. Traits::Release(SlotAt, position) releases what the entry at position
// owns and returns the position after it; it is used on ring slots and on waiting entries alike.
template <class Traits>
class RingWriter {
public:
    explicit RingWriter(SlotRing& ring) : ring(ring) {}
    // The reader is gone by now: whatever the ring and the overflow list still own is released.
    ~RingWriter() {
        const uint32_t write = ring.WritePosition();
        while (free != write)
            free = Traits::Release([&](uint32_t i) -> uint64_t& { return ring.Slot(i); }, free) & RING_MASK;
        size_t at = 0;
        for (uint32_t size : waitingSizes) {
            Traits::Release([&](uint32_t i) -> uint64_t& { return waitingSlots[at + i]; }, 0);
            at += size;
        }
    }
    RingWriter(const RingWriter&) = delete;
    RingWriter& operator=(const RingWriter&) = delete;

    // fill(slotAt) writes the entry's `size` slots through slotAt(0 .. size-1).
    template <class Fill>
    void Put(uint32_t size, Fill fill) {
        Reclaim();
        if (waitingSizes.empty() && Room() >= size) {
            const uint32_t at = ring.WritePosition();
            fill([&](uint32_t i) -> uint64_t& { return ring.Slot(at + i); });
            ring.PublishWrite(at + size);
            return;
        }
        const size_t at = waitingSlots.size();
        waitingSlots.resize(at + size);
        fill([&](uint32_t i) -> uint64_t& { return waitingSlots[at + i]; });
        waitingSizes.push_back(size);
        Flush();
    }

    // Moves waiting entries in as far as they fit; true when none waits any more.
    bool Flush() {
        for (int pass = 0; pass < 2; pass++) {
            Reclaim();
            MoveIn();
            if (waitingSizes.empty()) {
                ring.writerWaiting.store(false, std::memory_order_seq_cst);
                return true;
            }
            // Announce the wait, then look once more: a reader that published before it saw the
            // announcement has made room this second look finds.
            ring.writerWaiting.store(true, std::memory_order_seq_cst);
        }
        return false;
    }

    size_t Waiting() const { return waitingSizes.size(); }

    // Releases what consumed entries own: everything before the reader's position.
    void Reclaim() {
        const uint32_t read = ring.ReadPosition();
        while (free != read)
            free = Traits::Release([&](uint32_t i) -> uint64_t& { return ring.Slot(i); }, free) & RING_MASK;
    }

private:
    // Slots that may be written: all but one between the write position and the oldest slot not
    // yet released (equal positions mean empty).
    uint32_t Room() const { return RING_SLOTS - 1 - ((ring.WritePosition() - free) & RING_MASK); }

    void MoveIn() {
        const uint32_t room = Room();
        uint32_t taken = 0;
        size_t entries = 0;
        while (entries < waitingSizes.size() && taken + waitingSizes[entries] <= room) taken += waitingSizes[entries++];
        if (!entries) return;
        const uint32_t at = ring.WritePosition();
        for (uint32_t i = 0; i < taken; i++) ring.Slot(at + i) = waitingSlots[i];
        waitingSlots.erase(waitingSlots.begin(), waitingSlots.begin() + taken);
        waitingSizes.erase(waitingSizes.begin(), waitingSizes.begin() + long(entries));
        ring.PublishWrite(at + taken);
    }

    SlotRing& ring;
    uint32_t free = 0; // first slot whose entry's copies are not yet released
    // The entries that wait for room, slot after slot, and the size of each.
    std::deque<uint64_t> waitingSlots;
    std::deque<uint32_t> waitingSizes;
};
