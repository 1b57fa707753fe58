#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// Splits a byte stream of JSON objects written one after another without separators into the
// objects. Only the brace depth outside string literals is tracked (a double quote opens or closes
// a string, a backslash inside one escapes the next byte); the objects themselves are not checked.
// Bytes outside an object, a stray "}" among them, are skipped. The receiver reads into Room() and
// reports the count with Received; each complete object is handed over zero-terminated in place.
class JsonObjectStream {
public:
    // capacity: the longest object, unscanned bytes included, that can be taken
    explicit JsonObjectStream(size_t capacity);

    char* Room() { return buffer.get() + fill; }
    // What the next receive may ask for; 0 only after Received reported an overflow.
    size_t RoomSize() const { return capacity - fill; }

    enum Result { MORE, STOPPED, OVERFLOW };
    // Scans count new bytes in Room(). handle(char* text, size_t length) gets each complete object;
    // its text is valid during the call only. A handler returning false stops the scan (its owner
    // is going away): STOPPED, the rest is dropped. OVERFLOW: the buffer is full and still holds no
    // complete object; the stream cannot go on.
    template <class Handler>
    Result Received(size_t count, Handler&& handle) {
        size_t end = fill + count;
        size_t start = 0;
        for (size_t i = fill; i < end; i++) {
            if (!Scan(buffer[i])) {
                if (depth == 0) start = i + 1; // a byte outside any object
                continue;
            }
            // the outermost object ends at i; the byte behind it is restored after the handler
            char* text = buffer.get() + start;
            size_t length = i + 1 - start;
            char kept = buffer[i + 1];
            buffer[i + 1] = 0;
            bool goOn = handle(text, length);
            if (!goOn) return STOPPED;
            buffer[i + 1] = kept;
            start = i + 1;
        }
        // keep the unhandled part of an object at the front
        size_t rest = end - start;
        if (start) std::memmove(buffer.get(), buffer.get() + start, rest);
        fill = rest;
        return fill == capacity ? OVERFLOW : MORE;
    }

    void Reset();

private:
    // True when c closes the outermost object.
    bool Scan(char c);

    size_t capacity;
    std::unique_ptr<char[]> buffer; // capacity + 1: room for the terminator behind a full buffer
    size_t fill = 0;
    uint32_t depth = 0;
    bool inString = false;
    bool escape = false;
};
