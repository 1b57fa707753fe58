#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/ipaddr.h"
#include "client/service/http_client.h"

// Records the audio of one call channel as a classic pcap file (big-endian, Ethernet, IPv4, UDP)
// that looks like a small SIP call: INVITE with SDP, 200 OK, ACK, the RTP of both directions and,
// at the end, BYE and its 200 OK. The file is uploaded while the call runs, with one chunked PUT
// whose body grows as packets arrive. Event-loop thread only.

class IInstanceLog;

class MediaRecordingUser {
public:
    // Recording stopped (reason null) or failed (reason named). For "HTTP_WRITING_TO_SLOW" the
    // bytes waiting and the length of the dropped packet come along.
    virtual void RecordingStopped(const char* reason, size_t buffered, size_t packetLength) = 0;
    virtual void RecordingStarted() = 0;
    // The upload's HTTP client has shut down.
    virtual void RecordingCloseComplete() = 0;

protected:
    ~MediaRecordingUser() = default;
};

// Bytes held before they are handed to the HTTP client, and the most that may wait.
constexpr size_t RECORDING_FLUSH_BYTES = 10000;
constexpr size_t RECORDING_MAX_BUFFERED = 100000;

// States of the upload.
enum : uint8_t {
    RECORDING_IDLE = 0,
    RECORDING_CONNECTING = 1,
    RECORDING_CONNECTED = 2,
    RECORDING_SENDING = 3,
};

// Name of a reason of UHTTPClient::HTTPClientShutdown as the recording reports it.
const char* recording_reason_name(uint32_t reason);

class MediaRecording : public UHTTPClient {
public:
    // kind: the channel's media kind (only 0, audio, records). callId: 16 bytes, or null (the
    // recording stays inert, as it does with a URL that is empty, lacks "//" or has nothing after it).
    MediaRecording(IIoMux* iomux, ISocketProvider* tcpProvider, ISocketProvider* tlsProvider, const IPaddr& local,
                   const char* recordingUrl, const uint8_t* callId, int kind, IInstanceLog* log, bool recordOn,
                   const char* recordingName, const char* httpUser, const char* httpPassword);
    ~MediaRecording();
    MediaRecording(const MediaRecording&) = delete;
    MediaRecording& operator=(const MediaRecording&) = delete;

    // By the channel once its remote address and coder are known; uploads at once when recording is on.
    void Start(const IPaddr& remote, uint16_t coder, uint16_t pt, uint16_t localDtmfPt, uint16_t remoteDtmfPt,
               MediaRecordingUser* user);
    void Recording(bool on);
    // Each RTP packet (header and payload) the channel received or sent.
    void RecordReceived(const uint8_t* packet, size_t length);
    void RecordSent(const uint8_t* packet, size_t length);
    // By the channel when it closes: the call's end is written and the upload finished.
    void Close();

    // Inspection.
    const std::string& FileUrl() const { return fileUrl; }
    const std::string& Path() const { return path; }
    uint8_t State() const { return state; }
    bool Uploading() const { return http != nullptr; }
    size_t Buffered() const { return buffer.size(); }

    // UHTTPClient
    void HTTPClientConnectComplete(IHTTPClient* client) override;
    void HTTPClientShutdown(IHTTPClient* client, uint32_t reason) override;
    void HTTPClientSendResult(IHTTPClient* client) override;
    void HTTPClientRecvResult(IHTTPClient* client, void* buffer, size_t length, bool transferComplete) override;
    void HTTPClientRecvCanceled(IHTTPClient* client, void* buffer) override;
    void HTTPClientRequestComplete(IHTTPClient* client) override;

private:
    void startUpload();
    void flush();
    void record(const uint8_t* packet, size_t length, bool received);
    void appendFrame(uint32_t srcIp, uint32_t dstIp, uint16_t srcPort, uint16_t dstPort, const void* payload,
                     size_t length);
    void appendText(bool fromLocal, const std::string& text);
    std::string sdp(bool local) const;
    std::string sipHeaders(const char* branch, bool bothTags) const;

    IIoMux* iomux;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    IInstanceLog* log;
    MediaRecordingUser* user = nullptr;
    uint16_t coder = 0, pt = 0, localDtmfPt = 0, remoteDtmfPt = 0;
    bool failed = false;
    bool closed = false;
    bool recordOn;
    std::string fileUrl;
    std::string path;
    std::vector<uint8_t> buffer;
    uint8_t state = RECORDING_IDLE;
    uint32_t localIp = 0;  // network byte order as read, 0 for IPv6
    uint32_t remoteIp = 0; // the same
    int kind;
    std::string httpUser, httpPassword;
    bool hasCredentials = false;
    std::unique_ptr<IHTTPClient> http;
};
