#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "client/core/ipaddr.h"
#include "client/media/media_recording.h"

class IIoMux;
class IInstanceLog;
class ISocketProvider;
class UMediaChannel;

// What a channel records with: the session's recording settings.
struct ChannelRecordingSettings {
    ISocketProvider* tls = nullptr;
    std::string url, user, password, name;
    std::array<uint8_t, 16> callId{};
    bool on = false;
};

// The call recording of one channel: the recording itself, its reports to the session's user (a
// failure also as media event 0x5000a) and the end of its upload, which the channel awaits before it
// goes. Event-loop thread only.
class ChannelRecording : private MediaRecordingUser {
public:
    // closed: the upload has ended after Close (called from the upload's own report).
    ChannelRecording(IIoMux* iomux, ISocketProvider* tcp, const ChannelRecordingSettings& settings, const IPaddr& local,
                     int mediaType, IInstanceLog* log, UMediaChannel* session, std::function<void()> closed);
    ChannelRecording(const ChannelRecording&) = delete;
    ChannelRecording& operator=(const ChannelRecording&) = delete;

    void Start(const IPaddr& remote, uint16_t coder, uint16_t pt, uint16_t localDtmfPt, uint16_t remoteDtmfPt);
    void Recording(bool on) { recording.Recording(on); }
    void RecordSent(const uint8_t* packet, size_t length) { recording.RecordSent(packet, length); }
    void RecordReceived(const uint8_t* packet, size_t length) { recording.RecordReceived(packet, length); }
    void Close() { recording.Close(); }
    // An upload runs (the channel waits for its end before it goes).
    bool Uploading() const { return recording.Uploading(); }
    const MediaRecording& Inner() const { return recording; }

private:
    void RecordingStopped(const char* reason, size_t buffered, size_t packetLength) override;
    void RecordingStarted() override;
    void RecordingCloseComplete() override;

    IInstanceLog* log;
    UMediaChannel* session;
    std::function<void()> closed;
    MediaRecording recording;
};
