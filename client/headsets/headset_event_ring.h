#pragma once

// The hand-over of events from a vendor library's threads to the loop thread: records (a type byte,
// then the callback's values in native byte order and texts with their terminating zero) in a fixed
// 16384-byte ring. Writers take turns, one record under the lock; the record becomes visible to the
// one reader when the commit index is stored (release), which the reader loads (acquire). A record
// that does not fit into the free space is dropped and traced, never written over unread bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class HeadsetEventRing {
public:
    static constexpr uint32_t kSize = 16384;

    explicit HeadsetEventRing(const char* logName) : logName(logName) {}
    HeadsetEventRing(const HeadsetEventRing&) = delete;
    HeadsetEventRing& operator=(const HeadsetEventRing&) = delete;

    // One record, written on a library thread; Commit publishes it.
    class Writer {
    public:
        explicit Writer(HeadsetEventRing& ring);
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        Writer& U8(uint8_t v) { return Bytes(&v, sizeof v); }
        Writer& U16(uint16_t v) { return Bytes(&v, sizeof v); }
        Writer& U32(uint32_t v) { return Bytes(&v, sizeof v); }
        Writer& U64(uint64_t v) { return Bytes(&v, sizeof v); }
        // The text and its terminating zero (null as "").
        Writer& Text(const char* text);
        // True when the record was published; false (and traced) when it did not fit.
        bool Commit();

    private:
        Writer& Bytes(const void* data, size_t length);
        HeadsetEventRing& ring;
        std::lock_guard<std::mutex> lock;
        uint32_t write;
        uint32_t space;
        bool overflow = false;
    };

    // The records committed when it was made, read on the loop thread.
    class Reader {
    public:
        explicit Reader(HeadsetEventRing& ring);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        bool More() const { return read != end; }
        uint8_t U8() { return Value<uint8_t>(); }
        uint16_t U16() { return Value<uint16_t>(); }
        uint32_t U32() { return Value<uint32_t>(); }
        uint64_t U64() { return Value<uint64_t>(); }
        // Up to and including the terminating zero; cut to size - 1 bytes in out.
        void Text(char* out, size_t size);

    private:
        template <typename T>
        T Value() {
            T v;
            Bytes(&v, sizeof v);
            return v;
        }
        void Bytes(void* out, size_t length);
        HeadsetEventRing& ring;
        uint32_t read;
        uint32_t end;
    };

    uint32_t Dropped() const { return dropped.load(std::memory_order_relaxed); }

private:
    const char* logName;
    uint8_t data[kSize] = {};
    std::mutex writers;
    uint32_t writeIndex = 0; // writers only, under the lock
    std::atomic<uint32_t> commitIndex{0};
    std::atomic<uint32_t> readIndex{0};
    std::atomic<uint32_t> dropped{0};
};
