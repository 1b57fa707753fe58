/*
 * Moves records in and out of a ring whose positions wrap at kSize. A Writer holds the lock for
 * its whole lifetime and advances a private position that Commit alone stores back. A Reader takes
 * the commit index once, when it is made, and hands the bytes it has read back to the writers in
 * its destructor. Records carry no lengths, so the reader has to fetch the same field types in the
 * order they were written.
 */
#include "client/headsets/headset_event_ring.h"

#include <cstring>

#include "client/core/debug.h"

// The free space comes from unsigned wrap-around and the modulo: with readIndex 100 and writeIndex
// 300, -201 modulo 16384 leaves 16183 bytes.
HeadsetEventRing::Writer::Writer(HeadsetEventRing& ring)
    : ring(ring), lock(ring.writers), write(ring.writeIndex),
      // One byte stays unused, so a full ring never looks empty.
      space((ring.readIndex.load(std::memory_order_acquire) - ring.writeIndex - 1) % kSize) {}

HeadsetEventRing::Writer& HeadsetEventRing::Writer::Bytes(const void* data, size_t length) {
    if (overflow || length > space) {
        overflow = true;
        return *this;
    }
    const uint8_t* from = static_cast<const uint8_t*>(data);
    // A field may cross the end: 8 bytes written at 16380 put 4 at the end and 4 at the start.
    const size_t first = length < kSize - write ? length : kSize - write;
    std::memcpy(ring.data + write, from, first);
    std::memcpy(ring.data, from + first, length - first);
    write = uint32_t((write + length) % kSize);
    space -= uint32_t(length);
    return *this;
}

HeadsetEventRing::Writer& HeadsetEventRing::Writer::Text(const char* text) {
    if (!text) text = "";
    return Bytes(text, std::strlen(text) + 1);
}

bool HeadsetEventRing::Writer::Commit() {
    // writeIndex has not moved, so the next Writer overwrites the partial record.
    if (overflow) {
        ring.dropped.fetch_add(1, std::memory_order_relaxed);
        if (debug) debug->printf("%s event ring full, event dropped", ring.logName);
        return false;
    }
    ring.writeIndex = write;
    ring.commitIndex.store(write, std::memory_order_release);
    return true;
}

HeadsetEventRing::Reader::Reader(HeadsetEventRing& ring)
    : ring(ring), read(ring.readIndex.load(std::memory_order_relaxed)),
      end(ring.commitIndex.load(std::memory_order_acquire)) {}

HeadsetEventRing::Reader::~Reader() {
    ring.readIndex.store(read, std::memory_order_release);
}

void HeadsetEventRing::Reader::Bytes(void* out, size_t length) {
    uint8_t* to = static_cast<uint8_t*>(out);
    const size_t first = length < kSize - read ? length : kSize - read;
    std::memcpy(to, ring.data + read, first);
    std::memcpy(to + first, ring.data, length - first);
    read = uint32_t((read + length) % kSize);
}

void HeadsetEventRing::Reader::Text(char* out, size_t size) {
    size_t n = 0;
    for (;;) {
        const char c = char(ring.data[read]);
        read = (read + 1) % kSize;
        if (!c) break;
        // Bytes that out cannot take are still consumed, which keeps the next field aligned.
        if (n + 1 < size) out[n++] = c;
    }
    if (size) out[n] = 0;
}
