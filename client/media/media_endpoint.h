#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/media/media.h"

class IInstanceLog;
class IIoMux;

// The channel side of a media endpoint: what an endpoint hands back to its channel.
class UMediaEndpoint {
public:
    virtual void RtpRecvResult(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore,
                               bool marker) = 0;
    virtual void RtpSendResult() {}
    virtual void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                         bool marker) = 0;
    virtual void RtcpSend(const uint8_t* packet, size_t length) = 0;
    virtual void SctpRecvResult(const uint8_t* data, size_t length) = 0;
    virtual void SctpMessageAcked(uint32_t value) = 0;
    virtual void SctpSendResult() {}
    // The data channel comes with the SCTP association; until then a message is not sent.
    virtual void SctpSend(const uint8_t* data, size_t length, uint32_t value) = 0;
    virtual uint16_t GetRtpSequence() const = 0;
    virtual void SendFullIntraRequest(bool retransmission) = 0;
    virtual void EventReceived(int type, std::unique_ptr<MediaEventRecord> data) = 0;

protected:
    ~UMediaEndpoint() = default;
};

// The per-media object of a connected channel: received payloads go in through Recv, payloads to
// send through Send. The channel owns it.
class IMediaEndpoint {
public:
    virtual ~IMediaEndpoint() = default;
    // lostBefore: the signed sequence difference to the previous packet minus one.
    virtual void Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore, bool marker) = 0;
    // RTP: (payload, length, timestamp, 0, value, marker); a data-channel message carries its value
    // in the fourth place.
    virtual void Send(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, uint32_t extra,
                      bool flag) = 0;
};

// Makes the endpoints of video (media types 1 and 2) and application sharing (type 3), whose
// folders rank above media; the media library's start step hands one in. Without one a channel
// uses a pass-through endpoint.
class IMediaEndpointFactory {
public:
    virtual ~IMediaEndpointFactory() = default;
    virtual std::unique_ptr<IMediaEndpoint> CreateEndpoint(IIoMux* iomux, int mediaType, uint32_t coder,
                                                           UMediaEndpoint* channel, IInstanceLog* log) = 0;
};

// An endpoint that hands every payload on unchanged: RTP both ways for video, data-channel
// messages for application sharing.
class PassThroughEndpoint : public IMediaEndpoint {
public:
    PassThroughEndpoint(int mediaType, UMediaEndpoint* channel) : mediaType(mediaType), channel(channel) {}
    void Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore, bool marker) override {
        if (mediaType == MEDIA_TYPE_APPSHARING)
            channel->SctpRecvResult(payload, length);
        else
            channel->RtpRecvResult(payload, length, timestamp, lostBefore, marker);
    }
    void Send(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, uint32_t extra,
              bool flag) override {
        (void)extra;
        if (mediaType == MEDIA_TYPE_APPSHARING)
            channel->SctpSend(payload, length, value);
        else
            channel->RtpSend(payload, length, timestamp, 0, flag);
    }

private:
    int mediaType;
    UMediaEndpoint* channel;
};
