#pragma once

#include <cstddef>
#include <cstdint>

// The media websocket session that owns a container: it sends each sample to its web client.
class UMediaContainer {
public:
    virtual void ContainerSample(const void* data, size_t length) = 0;

protected:
    ~UMediaContainer() = default;
};

// A container of a media websocket session: samples written into it reach the session's client.
// The session owns it.
class IMediaContainer {
public:
    virtual ~IMediaContainer() = default;
    virtual void PutSample(const void* data, size_t length) = 0;
    virtual void Initialize() = 0;
};
