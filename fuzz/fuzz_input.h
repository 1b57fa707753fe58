#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The fuzzer's bytes as a terminated text in a heap block of exactly that size, so that the
// address sanitizer sees any read or write past the terminator.
struct FuzzText {
    FuzzText(const uint8_t* data, size_t size) : size(size), text(new char[size + 1]) {
        if (size) std::memcpy(text.get(), data, size);
        text[size] = 0;
    }
    char* get() { return text.get(); }

    size_t size;
    std::unique_ptr<char[]> text;
};

// The fuzzer's bytes read as a script of steps; past the end every read gives 0 or nothing.
class FuzzScript {
public:
    FuzzScript(const uint8_t* data, size_t size) : d_(data), n_(size) {}
    bool done() const { return at_ >= n_; }
    uint8_t byte() { return at_ < n_ ? d_[at_++] : 0; }
    // Big-endian.
    uint16_t u16() {
        const uint8_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    uint32_t u32() {
        const uint16_t high = u16();
        return static_cast<uint32_t>(high) << 16 | u16();
    }
    // Up to length bytes, in a heap block of their exact size so reads past the end are seen.
    std::vector<uint8_t> take(size_t length) {
        length = std::min(length, n_ - at_);
        std::vector<uint8_t> out(d_ + at_, d_ + at_ + length);
        at_ += length;
        return out;
    }

private:
    const uint8_t* d_;
    size_t n_, at_ = 0;
};
