#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Bytes with a shared owner: whoever holds a copy keeps them alive, and the owner goes when the
// last copy does. Reference-counted buffers of any kind fit: the owner is any shared pointer.
struct SharedBytes {
    std::shared_ptr<const void> owner;
    const uint8_t* data = nullptr;
    uint32_t length = 0;

    static SharedBytes Of(std::shared_ptr<const std::string> text) {
        SharedBytes b;
        if (!text) return b;
        b.data = reinterpret_cast<const uint8_t*>(text->data());
        b.length = uint32_t(text->size());
        b.owner = std::move(text);
        return b;
    }
    // A shared copy of bytes that are valid only now; none for null.
    static SharedBytes Copy(const void* bytes, uint32_t size) {
        if (!bytes) return SharedBytes();
        return Of(std::make_shared<const std::string>(static_cast<const char*>(bytes), size));
    }
};
