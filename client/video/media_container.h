#pragma once

// The stream containers of the web page's player: each wraps one viewer session's frames into a
// byte stream that the page appends to its media source, one piece per ContainerSample. A piece
// is held back until the next frame has arrived, since only then is its duration known.
// Event-loop thread only.

#include <cstddef>
#include <cstdint>
#include <memory>

class IInstanceLog;

class UMediaContainer {
public:
    virtual ~UMediaContainer() = default;
    // One piece of the stream; data is valid during the call.
    virtual void ContainerSample(const void* data, size_t length) = 0;
};

class IMediaContainer {
public:
    // The container for a viewer session's type ("MP4Container", "WebMVP8Container",
    // "WebMVP9Container"); none for any other type.
    static std::unique_ptr<IMediaContainer> Create(const char* type, UMediaContainer* user, IInstanceLog* log);

    virtual ~IMediaContainer() = default;
    // One frame; timestamps count 10 microseconds.
    virtual void PutSample(const uint8_t* frame, size_t length, uint32_t timestamp) = 0;
    // Starts a new stream: the held piece is dropped, the next piece carries the stream header.
    virtual void Initialize() = 0;
};
