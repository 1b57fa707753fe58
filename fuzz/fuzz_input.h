#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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
