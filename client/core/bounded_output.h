#pragma once

#include <cstddef>
#include <cstring>

// Bounded output of the JSON and XML writers: stops writing at `limit` and remembers that it had to.
class BoundedOutput {
public:
    BoundedOutput(char* p, const char* limit) : p(p), limit(limit) {}

    void put(char c) {
        if (p < limit)
            *p++ = c;
        else
            overflow = true;
    }
    void put(const char* s, size_t n) {
        if (size_t(limit - p) < n) {
            overflow = true;
            p = const_cast<char*>(limit);
            return;
        }
        std::memcpy(p, s, n);
        p += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }

    char* p;
    const char* limit;
    bool overflow = false;
};
