#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/core/ipaddr.h"
#include "client/core/istd_list.h"
#include "client/media/channel_recording.h"
#include "client/media/channel_sctp.h"
#include "client/media/channel_turn.h"
#include "client/media/dtls.h"
#include "client/media/ice.h"
#include "client/media/media.h"
#include "client/media/media_endpoint.h"
#include "client/media/media_supervision.h"
#include "client/media/srtp_session.h"
#include "client/service/dns.h"
#include "client/service/socket.h"

class MediaChannel;

// A failure a channel keeps for its session's report: a server that could not be used.
struct MediaErrorReport {
    int32_t code = 0;
    std::string text, source, host, address;
    uint16_t port = 0;
};

// What a channel needs of its session.
class UMediaChannel {
public:
    // A candidate the channel found; true when the session took it into the local description.
    virtual bool AddIceCandidate(IceCandidate& candidate) = 0;
    // The channel's DTLS certificate fingerprint, for the local description when it has none yet.
    virtual void SetLocalFingerprint(const std::string& text) = 0;
    // The channel's gathering ended.
    virtual void TryMediaInitialized(bool reflexiveFound, bool relayFound) = 0;
    // The channel's connect attempt ended with an outcome code (0 success, else a failure).
    virtual void ChannelConnectResult(MediaChannel* channel, int code, const MediaErrorReport* report) = 0;
    // The channel has released everything; the session deletes it now. The channel touches nothing
    // after this call.
    virtual void ChannelDisconnected(MediaChannel* channel) = 0;
    virtual void EventReceived(int type, std::unique_ptr<MediaEventRecord> data) = 0;
    // Asked before a channel nominates a pair: true for the first asker of each Connect.
    virtual bool MayNominate() = 0;
    // The session's user and the session as the user knows it.
    virtual UMedia* MediaUser() = 0;
    virtual IMedia* MediaSession() = 0;

protected:
    ~UMediaChannel() = default;
};

// Outcome codes of a channel's connect; their texts are MediaOutcomeText's.
enum MediaOutcome : int {
    MEDIA_OUTCOME_OK = 0,
    MEDIA_OUTCOME_ICE_FAILED = 1,
    MEDIA_OUTCOME_DTLS_FAILED = 2,
    MEDIA_OUTCOME_SCTP_FAILED = 3,
    MEDIA_OUTCOME_NO_CODER = 4,
    MEDIA_OUTCOME_UNKNOWN_CODER = 5,
    MEDIA_OUTCOME_NO_REMOTE_CONFIG = 6,
    MEDIA_OUTCOME_MESSAGE_ERROR = 7,
    MEDIA_OUTCOME_NOT_REACHABLE = 8,
};
// Null for 0, else "IceFailed", "DtlsFailed", ... "NotReachable".
const char* media_outcome_text(int code);

// A signalled certificate fingerprint as bytes: hexadecimal digits, colons between them allowed,
// after an optional hash name and blank ("sha-256 AB:CD:..."). The number of bytes written, 0 when
// the text is no such fingerprint or longer than the capacity.
size_t media_fingerprint_bytes(const std::string& text, uint8_t* out, size_t capacity);
// Bytes as the local description carries them: upper-case hexadecimal digits, no separators.
std::string media_fingerprint_text(const uint8_t* fingerprint, size_t length);

// How a session makes a channel.
struct MediaChannelSettings {
    IIoMux* iomux = nullptr;
    UMediaChannel* session = nullptr;
    IInstanceLog* log = nullptr; // the session's; never null
    ISocketProvider* udp = nullptr;
    ISocketProvider* tcp = nullptr;
    IMediaEndpointFactory* endpoints = nullptr; // video and application sharing; null: pass-through
    SSLSocketContext* sslContext = nullptr;     // DTLS; null: media run unencrypted
    uint16_t firstPort = 0, lastPort = 0;
    int mediaType = MEDIA_TYPE_AUDIO;
    std::string address;
    bool ipv6 = false;
    bool tcpMode = false; // RTP over TCP (RFC 4571)
    bool primary = false;
    bool turnOnly = false, iceNoHost = false, stunSlow = false;
    uint32_t dropTx = 0, dropRx = 0;    // percent
    std::string stun;                   // "s1,s2;s3,s4", each a name or address with an optional port
    std::string turn, turnUsr, turnPwd; // "server[,alternate]", each "host[:port][?tcp]"
    std::string iceUsr, icePwd;         // of the session's local description
    int number = 1, count = 1;
    ChannelRecordingSettings recording; // audio only
};

// One transport path of a media session: one local address with its RTP and RTCP sockets (or an
// RTP-over-TCP listener), its ICE agent (the primary base: gathering through the STUN servers, the
// checks, the selected pair), the RTP/RTCP data path and its statistics, and DTLS-SRTP per component
// when both sides signal a fingerprint, and its TURN side (a relayed candidate, the relayed pair's
// traffic through it). SCTP joins later at the marked seams. Event-loop thread only.
class MediaChannel : public Ice,
                     public USocket,
                     public UTimer,
                     public UIoExec,
                     public UMediaEndpoint,
                     public UDtls,
                     public ChannelTurnOwner,
                     public istd::listElement<MediaChannel> {
public:
    explicit MediaChannel(const MediaChannelSettings& settings);
    ~MediaChannel() override;
    MediaChannel(const MediaChannel&) = delete;
    MediaChannel& operator=(const MediaChannel&) = delete;

    // Binds the sockets; the channel reports TryMediaInitialized when its gathering ended.
    void Start();
    // Connects to the peer's description (null: none); ChannelConnectResult follows from the loop.
    void Connect(const MediaConfig* remote, bool controlling, int remoteSetupRole, int localSetupRole);
    // Stops everything and closes the sockets in order; ChannelDisconnected follows.
    void Disconnect(const MediaConfig* remote, int reason);
    // The session found a working channel elsewhere: this one stops trying.
    void DisconnectIcePath();
    // Another channel got what the servers can give: this one ends its gathering now, with what it
    // has (its STUN requests and TURN allocations stop waiting); a channel still binding ends it
    // as soon as it starts.
    void EndGathering();
    // The transport to the peer is settled (the pair to send to is kept): with a signalled
    // fingerprint (null: none; length 0: unreadable) the DTLS handshakes start and the outcome
    // follows their keys; without one (or without a certificate here) media run unencrypted.
    void TransportConnected(const uint8_t* remoteFingerprint, size_t length);
    // Deletes the four SRTP sessions; nothing is sent or taken until a new handshake's keys.
    void ResetSrtpSessions();
    bool Encrypted() const { return encrypted; }
    uint32_t DtlsState(int component) const;

    // Sending (the session's operations reach the connected channel).
    void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                 bool marker) override;
    void RtcpSend(const uint8_t* packet, size_t length) override;
    void SendFullIntraRequest(bool retransmission) override;
    void QueueDtmf(char digit, uint8_t payloadType);
    void SendSenderReport();
    IMediaEndpoint* Endpoint() const { return endpoint.get(); }
    // Call recording on or off (audio).
    void Recording(bool on);
    const ChannelRecording& Recorder() const { return *recording; }
    // The data channel's association (application sharing), else null.
    const ChannelSctp* Sctp() const { return sctp.get(); }
    // The endpoint goes; one busy with a received packet goes when that returns.
    void ReleaseEndpoint();

    // Receiving: one datagram of the RTP and of the RTCP component.
    void MediaRecvEvent(ISocket* socket, const uint8_t* data, size_t length, const IPaddr& source, uint16_t port);
    void MediaRtcpRecvEvent(ISocket* socket, const uint8_t* data, size_t length, const IPaddr& source, uint16_t port);

    const std::string& Address() const { return address; }
    bool Ipv6() const { return ipv6; }
    bool Primary() const { return primary; }
    bool TcpMode() const { return tcpMode; }
    uint16_t RtpPort() const { return rtpPort; }
    uint16_t RtcpPort() const { return rtcpPort; }
    bool GatheringEnded() const { return gatheringEnded; }
    bool Finished() const { return outcomeReported; }
    void MarkFinished() { outcomeReported = true; }
    uint32_t Ssrc() const { return ssrc; }
    bool SendingDtmf() const { return dtmfCount != 0; }
    bool FirPending() const { return firPending; }

    // Receive figures, for the statistics and the tests.
    struct ReceiveState {
        uint32_t remoteSsrc = 0;
        uint32_t highestSeq = 0;
        std::array<uint16_t, 4> lastSeqs{};
        uint32_t packetsReceived = 0;
        int32_t cumulativeLost = 0;
        uint32_t lastTimestamp = 0, lastArrival = 0;
        bool arrivalSeen = false;
        uint32_t jitter = 0;
        uint32_t lsr = 0, lsrArrival = 0;
    };
    const ReceiveState& Receive() const { return recv; }
    const IPaddr& RemoteAddress() const { return remoteAddr; }
    uint16_t RemoteRtpPort() const { return remoteRtpPort; }

    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketBindResult(ISocket* socket, const char* localAddress, uint16_t localPort) override;
    void SocketListenResult(ISocket* socket, const char* remoteAddress, uint16_t remotePort) override;
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvFromResult(ISocket* socket, void* buffer, size_t length, const IPaddr& source,
                              uint16_t sourcePort) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

    void TimerOnTimeout(ITimer* timer) override;
    void IoExec(void* context) override;

    // UMediaEndpoint
    void RtpRecvResult(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore,
                       bool marker) override;
    void RtpSendResult() override;
    void SctpRecvResult(const uint8_t* data, size_t length) override;
    void SctpMessageAcked(uint32_t value) override;
    void SctpSendResult() override;
    void SctpSend(const uint8_t* data, size_t length, uint32_t value) override;
    uint16_t GetRtpSequence() const override { return sendSeq; }
    void EventReceived(int type, std::unique_ptr<MediaEventRecord> data) override;

    // UDtls
    void dtlsInitialized(int component, const uint8_t* fingerprint, size_t length) override;
    void dtlsConnected(int component) override;
    void dtlsTimerStart(int component, unsigned ms) override;
    void dtlsTimerStop(int component) override;
    void dtlsConnectionClosed(int component, unsigned error) override;
    void dtlsSend(int component, const uint8_t* data, size_t length) override;
    void DtlsRecvApplicationData(int component, std::unique_ptr<uint8_t[]> data, size_t length) override;
    void dtlsSrtpKeys(int component, const uint8_t* keyMaterial, const char* profileName) override;

    // Ice
    IceSocket iceRtpSocket() override;
    IceSocket iceRtcpSocket() override;
    IceSocket iceTcpSocket() override;
    IceSocket iceRtpSocket6() override { return iceRtpSocket(); }
    IceSocket iceRtcpSocket6() override { return iceRtcpSocket(); }
    IceSocket iceTcpSocket6() override { return iceTcpSocket(); }
    IceSocket iceTurnRtpSocket() override { return iceRtpSocket(); }
    IceSocket iceTurnRtcpSocket() override { return iceRtcpSocket(); }
    void iceTimerStart(unsigned ms) override;
    void iceTimerStop() override;
    void iceInitialized(IceDescription* local) override;
    bool iceCandidateFound(uint8_t type, const IPaddr& base, uint16_t baseRtp, uint16_t baseRtcp, const IPaddr& address,
                           uint16_t rtpPort, uint16_t rtcpPort, uint32_t rtpPriority, uint32_t rtcpPriority) override;
    void IceConnected(const IPaddr& local, uint16_t localRtp, uint16_t localRtcp, uint16_t remoteRtp,
                      const IPaddr& remote, uint16_t remoteRtcp, bool turn, const uint8_t* fingerprint,
                      size_t fingerprintLength, bool controlling) override;
    void iceSendto(IceSocket socket, const uint8_t* message, size_t length, const IPaddr& address, uint16_t port,
                   bool turn) override;
    bool iceMayNominate() override { return session->MayNominate(); }
    void RewriteIceCredentials(const std::string& usr, const std::string& pwd);

    // ChannelTurnOwner
    void ChannelTurnSendTo(int component, const uint8_t* data, size_t length, const IPaddr& address,
                           uint16_t port) override;
    void ChannelTurnGathered(bool found, const IPaddr& relayed, uint16_t rtpPort, uint16_t rtcpPort) override;
    void ChannelTurnEvent(uint32_t code, const std::string& text, const char* source) override;
    void ChannelTurnStream(int component, uint8_t* frame, size_t length, const IPaddr& server, uint16_t port) override;
    void ChannelTurnSettled() override;
    const ChannelTurn* TurnSide() const { return turn.get(); }
    // The selected pair runs through the relay.
    bool Relayed() const { return relayed; }

private:
    class StunLookup;
    class CloseSocket;
    friend class CloseSocket;

    void BindRtp();
    void TryInitialized();
    void StartStunLookups(const std::string& text);
    void StunLookupComplete(StunLookup* lookup, const char* address, bool isIPv6);
    void GatherHost();
    // The selected pair; the fingerprint as for TransportConnected.
    void ConnectIce(const MediaIceConfig& ice);
    void IceConnected(const IPaddr& remote, uint16_t remoteRtp, uint16_t remoteRtcp, const uint8_t* fingerprint,
                      size_t fingerprintLength);
    void InitializeDtls();
    bool DtlsServer() const;
    void AbortDtls();
    // Sending and receiving through the component's SRTP sessions; false: the packet goes nowhere.
    void SendRtpPacket(const uint8_t* packet, size_t headerLength, size_t length);
    bool SendRtcpPacket(const uint8_t* packet, size_t length);
    bool UnprotectRtp(uint8_t* data, size_t* length);
    bool UnprotectRtcp(uint8_t* data, size_t* length);
    ISrtpSession* RtcpSendSession() const;
    ISrtpSession* RtcpRecvSession() const;
    void ActivateMediaConfig();
    void PostOutcome(int code);
    bool NothingRemains() const;
    void FinishIfDone();
    void CloseSocketComplete(CloseSocket* task);
    void StartClose(std::unique_ptr<CloseSocket>& task, ISocket* socket);

    bool OfferedCoder(uint32_t coder);
    void Transmit(bool rtcpPath, const uint8_t* data, size_t length);
    bool HasTransport() const;
    void SendDtmfPacket();
    void ProcessRtp(uint8_t* data, size_t length, const IPaddr& source, uint16_t port);
    bool FromSelectedPair(const IPaddr& source, uint16_t port);
    bool Latch(const IPaddr& source, uint16_t port, uint32_t packetSsrc);
    void ProcessRtcp(const uint8_t* data, size_t length);
    void Stream4571Next();
    uint32_t Now8() const;

    IIoMux* iomux;
    UMediaChannel* session;
    IInstanceLog* log;
    ISocketProvider* udp;
    ISocketProvider* tcp;
    IMediaEndpointFactory* endpoints;
    int mediaType;
    std::string address;
    IPaddr localAddr;
    bool ipv6, tcpMode, primary, noRtcpComponent;
    bool turnOnly, noHost, stunSlow;
    int number, count;
    std::string stunText, iceUsr, icePwd;
    std::unique_ptr<IDns> dns;
    std::unique_ptr<StunLookup> stunLookups[Ice::STUN_SLOTS];

    // binding
    uint32_t nextPort, lastPort;
    bool anyPort = false;
    uint16_t rtpPort = 0, rtcpPort = 0;
    std::unique_ptr<ISocket> rtpSocket, rtcpSocket, mcSocket, listener, stream;
    std::unique_ptr<CloseSocket> rtpClose, rtcpClose, mcClose;
    std::unique_ptr<uint8_t[]> rtpBuffer, rtcpBuffer, streamBuffer;
    uint8_t streamHeader[2] = {};
    bool streamAwaitsHeader = true;
    IPaddr streamAddr;
    uint16_t streamPort = 0;

    // state
    bool initialized = false, gatheringEnded = false, gatheringCut = false;
    bool rtpBindPending = true, rtcpBindPending = false;
    bool disconnecting = false, outcomeReported = false, mediaInactive = true;
    bool rtcpMux = false;
    bool controlling = false;
    int remoteSetupRole = 0, localSetupRole = 0;
    int outcome = 0;
    std::unique_ptr<MediaErrorReport> errorReport;
    int postedRuns = 0;

    // the selected pair
    IPaddr remoteAddr;
    uint16_t remoteRtpPort = 0, remoteRtcpPort = 0;
    IPaddr confirmedAddr;
    uint16_t confirmedPort = 0;

    // media
    std::unique_ptr<IMediaEndpoint> endpoint, retiredEndpoint;
    bool endpointBusy = false;
    uint32_t remoteCoder = 0;
    uint16_t sendPt, lastRecvPt;
    uint8_t dtmfSendPt = 0, dtmfRecvPt = 0;
    uint16_t clockMultiplier = 1;

    // sending
    uint32_t ssrc;
    uint16_t sendSeq;
    uint16_t pendingSkip = 0;
    uint32_t packetsSent = 0, octetsSent = 0;
    uint32_t creation;
    uint32_t timestampOffset = 0;
    bool timestampOffsetValid = false;

    // receiving
    ReceiveState recv;
    bool firstRtpReported = false;
    uint32_t dtmfEventStart = 0;
    bool dtmfEndReported = true;
    uint8_t firSeqReceived = 0;
    bool firReceived = false;
    uint32_t lastReportedRtt = 0, lastReportedJitter = 0;
    int32_t lastReportedLost = 0;
    uint32_t lastOwnLossWord = 0;

    // latching
    bool latchWatch = true, latchSticky = false;
    IPaddr latchAddr;
    uint16_t latchPort = 0;
    uint32_t latchSsrc = 0;
    uint32_t latchCount = 0;
    uint32_t strangerPackets = 0; // SRTP from another source, dropped

    // full intra request
    uint8_t firSeq = 0;
    bool firPending = false;
    uint32_t firCount = 0;

    // telephone events being sent
    std::array<uint8_t, 16> dtmfQueue{};
    size_t dtmfCount = 0;
    uint16_t dtmfPacket = 0;
    uint32_t dtmfTimestamp = 0;
    uint32_t dtmfWindow = 0;

    // loss simulation, per direction
    struct Drop {
        uint32_t percent = 0;
        int32_t allowed = 0;
        uint32_t further = 0;
    };
    Drop dropTx, dropRx;

    MediaChannelTimers timers;
    ITimer &rtcpTimer, &firTimer, &dtmfTimer;
    MediaSupervision supervision;

    // DTLS and SRTP per component (RTP, RTCP); the RTCP one only with an RTCP component
    SSLSocketContext* sslContext;
    ITimer dtlsRtpTimer, dtlsRtcpTimer;
    ITimer iceTimer;
    std::unique_ptr<IDtls> dtlsRtp, dtlsRtcp;
    std::vector<uint8_t> remoteFingerprint;
    bool fingerprintSignalled = false;
    bool encrypted = false; // DTLS started: nothing goes out or comes in unprotected
    std::unique_ptr<ISrtpSession> srtpSendRtp, srtpRecvRtp, srtpSendRtcp, srtpRecvRtcp;
    uint32_t srtpFailures = 0;

    // TURN (media_channel_turn.cpp); made after the timers, so it goes before them
    std::string turnText, turnUsr, turnPwd;
    std::unique_ptr<ChannelTurn> turn;
    bool relayed = false;
    void StartTurn();
    // Starts the relayed gathering; false without a TURN side.
    bool GatherRelayed();
    // A datagram of the component seen by TURN first: true when TURN consumed it; ChannelData is
    // unwrapped (data, length and the peer as source), its relayed address and port and channel
    // number given for the ICE agent.
    bool TurnReceive(int component, const uint8_t** data, size_t* length, IPaddr* source, uint16_t* port, IPaddr* local,
                     uint16_t* localPort, uint16_t* channel);
    void TurnSendto(IceSocket socket, const uint8_t* message, size_t length, const IPaddr& address, uint16_t port);
    // Sends through the relay when the selected pair is relayed; false when not.
    bool TurnTransmit(bool rtcpPath, const uint8_t* data, size_t length);
    // the data channel of application sharing, and call recording
    std::unique_ptr<ChannelSctp> sctp;
    std::unique_ptr<ChannelRecording> recording;
    void MakeSctpAndRecording(const MediaChannelSettings& settings);
    void SctpOutcome(bool failed);
    void RecordingClosed();

public:
    const MediaSupervision& Supervision() const { return supervision; }
};
