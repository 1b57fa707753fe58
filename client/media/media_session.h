#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/media/media.h"
#include "client/media/media_channel.h"
#include "client/media/media_endpoint.h"
#include "client/service/dns.h"
#include "client/service/socket.h"

class LocalAddr;

// The factory of media sessions. Sessions use the socket providers their Initialize names, else
// the provider's own; DTLS uses the socket context their Initialize names.
class MediaProvider : public IMediaProvider {
public:
    explicit MediaProvider(IMediaEndpointFactory* endpoints = nullptr);
    ~MediaProvider() override;
    IMedia* CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int mediaType) override;
    // The endpoints of video and application sharing (the media library's start step hands them in).
    void SetEndpointFactory(IMediaEndpointFactory* factory) { endpoints = factory; }

private:
    IMediaEndpointFactory* endpoints;
    std::unique_ptr<ISocketProvider> udp, tcp;
};

// One media stream of a call: a channel per usable local address (two with RTP over TCP), their
// candidates merged into one local description, the first channel that connects carrying every
// send. Event-loop thread only.
class Media : public IMedia, public UMediaChannel, public USocket, public UDns, public UIoExec, public IInstanceLog {
public:
    Media(IIoMux* iomux, UMedia* user, IInstanceLog* log, ISocketProvider* udp, ISocketProvider* tcp,
          IMediaEndpointFactory* endpoints);
    ~Media() override;
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    // IMedia
    void Initialize(const MediaInitParameters& parameters) override;
    void Connect(std::unique_ptr<MediaConfig> remote, bool iceControlled, int remoteSetupRole,
                 int localSetupRole) override;
    void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, bool marker) override;
    void RtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                    bool marker) override;
    void RtcpSend(const uint8_t* packet, size_t length) override;
    void SendDtmf(char digit, uint8_t payloadType) override;
    void Recording(bool on) override;
    void SendFir() override;
    void RewriteIceCredentials(const char* userFragment, const char* password) override;
    void ResetSrtpSessions() override;
    void ReleaseEndpoints() override;
    void Close() override;
    void SctpSend(const uint8_t* data, size_t length, uint32_t value) override;
    void SendFullIntraRequest(bool retransmission);
    bool IsClosed() const { return closed; }

    // The exclude list of the interfaces (address prefixes) and its test.
    void ParseExcludeInterface(const std::string& text);
    bool ExcludeMediaInterface(const char* address) const;
    const std::vector<std::string>& Excluded() const { return excluded; }

    // For the tests and the io channels: the channels in creation order, and the connected one.
    std::vector<MediaChannel*> Channels() const;
    MediaChannel* ConnectedChannel() const { return connected; }
    // The bound RTP port of the connected channel, else of the description's channel; 0 when none.
    uint16_t Port() const;
    bool Connected() const { return connected != nullptr; }
    bool SendingDtmf() const { return connected && connected->SendingDtmf(); }

    // UMediaChannel
    bool AddIceCandidate(IceCandidate& candidate) override;
    void SetLocalFingerprint(const std::string& text) override;
    void TryMediaInitialized(bool reflexiveFound, bool relayFound) override;
    void ChannelConnectResult(MediaChannel* channel, int code, const MediaErrorReport* report) override;
    void ChannelDisconnected(MediaChannel* channel) override;
    void EventReceived(int type, std::unique_ptr<MediaEventRecord> data) override;
    bool MayNominate() override;
    UMedia* MediaUser() override { return user; }
    IMedia* MediaSession() override { return this; }

    // the probe socket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvCanceled(ISocket*, void*) override {}
    void DnsGetHostByNameResult(const char* address, bool isIPv6) override;
    void IoExec(void* context) override;

    const char* GetAppName() const override { return "media"; }
    const char* GetAppDomain() const override { return ""; }

private:
    void StartProbe(const std::string& host);
    void PrepareSocketContext(SSLSocketContext* context);
    void MakeChannels(const std::string& primaryAddress);
    void CreateMediaCodecs();
    void DeleteAll();
    bool Pending() const { return probeLookup || probeSocket || !channels.empty(); }

    IIoMux* iomux;
    UMedia* user;
    ISocketProvider* defaultUdp;
    ISocketProvider* defaultTcp;
    IMediaEndpointFactory* endpoints;

    MediaInitParameters params;
    std::vector<std::string> excluded;
    std::unique_ptr<MediaConfig> local;
    std::unique_ptr<MediaConfig> remote;
    istd::list<MediaChannel> channels;
    std::vector<std::string> relayed, reflexive;
    uint32_t candidateCounter = 0;
    MediaChannel* connected = nullptr;
    MediaChannel* multicast = nullptr;
    bool closed = false, connectReported = false, nominationTaken = false;
    bool endingGathering = false; // the gathering of the other channels is being ended
    bool initialized = false;
    std::unique_ptr<IDns> dns;
    bool probeLookup = false;
    std::string probeHost;
    std::unique_ptr<ISocket> probeSocket;
    std::string probeLocal;
    bool channelsMade = false;
    std::unique_ptr<MediaErrorReport> report4, report6;
};
