#pragma once

// The two adapters between application sharing and the media machinery: the endpoint of a media
// channel of the sharing type passes data-channel messages between the channel's SCTP layer and
// its session unread; the container of a web viewer's sharing websocket passes every sample on to
// that websocket.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/media/media_endpoint.h"
#include "client/video/media_container.h"

class IInstanceLog;

class AppSharingEndpoint : public IMediaEndpoint {
public:
    AppSharingEndpoint(uint32_t coder, UMediaEndpoint* channel, IInstanceLog* log)
        : channel(channel), log(log), coder(coder) {}
    void Recv(const uint8_t* payload, size_t length, uint32_t, int16_t, bool) override {
        channel->SctpRecvResult(payload, length);
    }
    // The key travels in the fourth place, whatever the third holds.
    void Send(const uint8_t* payload, size_t length, uint32_t, uint32_t key, uint32_t, bool) override {
        channel->SctpSend(payload, length, key);
    }

private:
    UMediaEndpoint* channel;
    IInstanceLog* log;
    uint32_t coder;
};

// Makes the sharing endpoints and leaves every other media type to the next factory.
class AppSharingEndpointFactory : public IMediaEndpointFactory {
public:
    explicit AppSharingEndpointFactory(IMediaEndpointFactory* next = nullptr) : next(next) {}
    std::unique_ptr<IMediaEndpoint> CreateEndpoint(IIoMux* iomux, int mediaType, uint32_t coder,
                                                   UMediaEndpoint* channel, IInstanceLog* log) override {
        if (mediaType == MEDIA_TYPE_APPSHARING) return std::make_unique<AppSharingEndpoint>(coder, channel, log);
        return next ? next->CreateEndpoint(iomux, mediaType, coder, channel, log) : nullptr;
    }

private:
    IMediaEndpointFactory* next;
};

class AppSharingContainer : public IMediaContainer {
public:
    AppSharingContainer(UMediaContainer* user, void* service) : user(user), service(service) {}
    // Sharing data has no timestamp: the channel passes 0.
    void PutSample(const uint8_t* data, size_t length, uint32_t) override { user->ContainerSample(data, length); }
    void Initialize() override {}

private:
    UMediaContainer* user;
    void* service;
};
