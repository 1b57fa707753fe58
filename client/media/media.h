#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the client core and call signaling use of media transport: the media provider, media
// sessions, the io channels of the device managers and the records that describe media. Every
// callback arrives on the event-loop thread; a user deletes a media session only after
// MediaCloseComplete.

class IIoMux;
class IInstanceLog;
class ISocketProvider;
class SSLSocketContext;
class IMedia;
class IMediaIoChannel;

// Media types of Initialize and of a description.
constexpr int MEDIA_TYPE_AUDIO = 0;
constexpr int MEDIA_TYPE_VIDEO = 1;
constexpr int MEDIA_TYPE_APPSHARING_VIDEO = 2;
constexpr int MEDIA_TYPE_APPSHARING = 3;

// Coder numbers as the descriptions carry them.
constexpr uint32_t MEDIA_CODER_G711A = 1;
constexpr uint32_t MEDIA_CODER_G711U = 2;
constexpr uint32_t MEDIA_CODER_G729 = 5;
constexpr uint32_t MEDIA_CODER_G729A = 6;
constexpr uint32_t MEDIA_CODER_G729B = 7;
constexpr uint32_t MEDIA_CODER_G729AB = 8;
constexpr uint32_t MEDIA_CODER_DTMF = 19;
constexpr uint32_t MEDIA_CODER_CN = 20;
constexpr uint32_t MEDIA_CODER_G722 = 22;
constexpr uint32_t MEDIA_CODER_XPARENT = 24;
constexpr uint32_t MEDIA_CODER_OPUS_NB = 25;
constexpr uint32_t MEDIA_CODER_OPUS_WB = 26;
constexpr uint32_t MEDIA_CODER_H264 = 128;
constexpr uint32_t MEDIA_CODER_VP8 = 129;
constexpr uint32_t MEDIA_CODER_VP9 = 130;
constexpr uint32_t MEDIA_CODER_AV1 = 131;
constexpr uint32_t MEDIA_CODER_JRFB = 192;

// Candidate types.
constexpr int ICE_CANDIDATE_HOST = 0;
constexpr int ICE_CANDIDATE_SRFLX = 1;
constexpr int ICE_CANDIDATE_PRFLX = 2;
constexpr int ICE_CANDIDATE_RELAY = 3;

// DTLS setup roles of a description and of Connect.
constexpr int MEDIA_SETUP_NONE = 0;
constexpr int MEDIA_SETUP_ACTIVE = 1;
constexpr int MEDIA_SETUP_PASSIVE = 2;
constexpr int MEDIA_SETUP_ACTPASS = 3;
constexpr int MEDIA_SETUP_HOLDCONN = 4;

// Kinds of MediaEventReceived.
constexpr int MEDIA_EVENT_FULL_INTRA_REQUEST = 0;
constexpr int MEDIA_EVENT_PICTURE_LOSS = 1;
constexpr int MEDIA_EVENT_NACK = 3;
constexpr int MEDIA_EVENT_STATISTICS = 4; // an RtcpStatistics record
constexpr int MEDIA_EVENT_ERROR = 5;      // a MediaEvent
constexpr int MEDIA_EVENT_WARNING = 6;    // a MediaEvent

// Codes of MediaEvent.
constexpr uint32_t MEDIA_CODE_NO_DATA = 0x50001;
constexpr uint32_t MEDIA_CODE_LOSS = 0x50002;
constexpr uint32_t MEDIA_CODE_NO_ENCRYPTION = 0x50005; // also "SRTP authentication failed"
constexpr uint32_t MEDIA_CODE_DNS = 0x50007;
constexpr uint32_t MEDIA_CODE_CHANNEL_FAILED = 0x50008;
constexpr uint32_t MEDIA_CODE_DTLS_FAILED = 0x50009;
constexpr uint32_t MEDIA_CODE_RECORDING_FAILED = 0x5000a;
constexpr uint32_t MEDIA_CODE_NO_CODER = 0x5000b;        // "No Media Codec found"
constexpr uint32_t MEDIA_CODE_NO_COMMON_CODER = 0x5000c; // "No suitable Media Codec found"
constexpr uint32_t MEDIA_CODE_RTP_RECONNECT = 0x5000d;
constexpr uint32_t MEDIA_CODE_COMFORT_NOISE = 0x5000e; // "Confort Noise packet received"
constexpr uint32_t MEDIA_CODE_NO_RTP_AUDIO = 0x5000f;  // "RECONNECT: No RTP Audio received"

struct IceCandidate {
    std::string address;
    std::string relatedAddress;
    uint16_t rtpPort = 0;
    uint16_t rtcpPort = 0; // 0: no RTCP component
    uint16_t relatedRtpPort = 0;
    uint16_t relatedRtcpPort = 0;
    uint32_t rtpPriority = 0;
    uint32_t rtcpPriority = 0;
    int type = ICE_CANDIDATE_HOST;
    std::string foundation;
};

// The ICE and DTLS part of a description.
struct MediaIceConfig {
    std::string fingerprint;
    std::string userFragment;
    std::string password;
    int setupRole = MEDIA_SETUP_NONE;
    bool rtcpMux = false;
    bool lite = false;
    std::vector<IceCandidate> candidates;
};

// One coder entry of a description.
struct Codec {
    uint32_t coder = 0;
    uint32_t number = 0; // index in the offer
    int32_t xmit = 0;    // packet times in ms
    int32_t recv = 0;
    int32_t rate = 0;         // clock rate in Hz; 0 = the coder's own
    uint32_t payloadType = 0; // 0 = none given
    std::string address;
    uint32_t port = 0;
    std::string mcAddress;
    uint32_t mcPort = 0;
    uint32_t flags = 0;
};

// One media description. For a connected stream the first coder is the selected one.
struct MediaConfig {
    int mediaType = MEDIA_TYPE_AUDIO;
    std::string address;
    uint16_t port = 0;
    std::optional<MediaIceConfig> ice; // absent: plain RTP
    // Without an ICE part: RTCP travels on the RTP port (signalled "audio_rtcp_mux"), else on the next.
    bool rtcpMux = false;
    std::vector<Codec> codecs;
    std::string mcAddress;
    uint16_t mcPort = 0;
    uint8_t remoteDtmfPayloadType = 0; // telephone events the peer sends; 0 = none
    uint8_t dtmfPayloadType = 101;     // telephone events this side sends
    // H.264 parameters of a video description; 0 when absent.
    uint32_t profileLevelId = 0;
    uint32_t packetizationMode = 0;
    uint32_t levelAsymmetryAllowed = 0;
    uint32_t maxBr = 0;
    uint32_t maxFs = 0;
    uint32_t maxMbps = 0;
};

// A coder number and the payload type a session gives it in its local description.
struct CodecAssignments {
    uint32_t coder = 0;
    uint32_t payloadType = 0;
};

// Records of MediaEventReceived; the receiver owns them.
struct MediaEventRecord {
    virtual ~MediaEventRecord() = default;
};

// A media problem report (kinds 5 and 6).
struct MediaEvent : MediaEventRecord {
    MediaEvent() = default;
    MediaEvent(uint32_t code, std::string text, std::string source)
        : code(code), text(std::move(text)), source(std::move(source)) {}
    uint32_t code = 0;
    std::string text;
    std::string source;
};

// The feedback control information of a generic NACK received (kind 3): a copy of its entries.
struct RtcpNack : MediaEventRecord {
    std::vector<uint8_t> fci;
};

// RTCP figures of one direction (kind 4).
struct RtcpStatistics : MediaEventRecord {
    uint8_t remote = 0; // direction flag: the figures the peer reported
    uint32_t lost = 0;
    uint32_t jitter = 0;
    uint32_t roundTrip = 0;
};

// What a media session is initialised with (the call's or the media test's).
struct MediaInitParameters {
    ISocketProvider* udp = nullptr;
    ISocketProvider* tcp = nullptr;
    ISocketProvider* tls = nullptr;
    SSLSocketContext* socketContext = nullptr; // DTLS of the channels; null: none
    uint16_t portMin = 0;
    uint16_t portMax = 0;
    std::string stun, turn, turnUsr, turnPwd;
    int mediaType = MEDIA_TYPE_AUDIO;
    bool stunSlow = false;
    bool turnOnly = false;
    bool iceNoHost = false;
    bool tcpFlag = false;
    uint32_t dropTx = 0, dropRx = 0;
    std::string proxy;
    bool noVpnAddresses = false;
    std::string excludeInterfaces;
    // Coder to payload type. The session keeps the pointer and reads the list again whenever it
    // builds its coders, so the list must outlive the session. Null: every coder gets 0.
    const std::vector<CodecAssignments>* assignments = nullptr;
    bool rtcpMux = true; // the wish to multiplex RTCP with RTP
    uint32_t traceFlags = 0;
    std::string recordingUrl, recordingUser, recordingPassword, recordingName;
    bool recordOn = false;
    bool recordRtpStream = false;
    std::string presenceSip;
    std::array<uint8_t, 16> conferenceId{};
    bool iceGatheringOnly = false; // the media test: no coders
};

class UMedia {
public:
    // The local description; the user keeps a copy.
    virtual void MediaInitializeComplete(IMedia* media, const MediaConfig& local) = 0;
    // error: null on success, else "IceFailed", "NoCoder", "UnknownCoder", "NoRemoteConfig", ...
    virtual void MediaConnectResult(IMedia* media, const char* error) { (void)media, (void)error; }
    virtual void MediaRtpSendResult(IMedia* media) { (void)media; }
    virtual void MediaSctpSendResult(IMedia* media) { (void)media; }
    // Every received RTP payload; lostBefore is the sequence difference to the previous packet
    // minus one. The payload is valid only during the call.
    virtual void MediaRtpRecvResult(IMedia* media, const uint8_t* payload, size_t length, uint32_t timestamp,
                                    int16_t lostBefore, bool marker) {
        (void)media, (void)payload, (void)length, (void)timestamp, (void)lostBefore, (void)marker;
    }
    virtual void MediaSctpRecvResult(IMedia* media, const uint8_t* data, size_t length) {
        (void)media, (void)data, (void)length;
    }
    virtual void MediaSctpRecvAck(IMedia* media, uint32_t key) { (void)media, (void)key; }
    // After Close; the user may delete the session now.
    virtual void MediaCloseComplete(IMedia* media) = 0;
    // Kinds 4 (RtcpStatistics), 5 and 6 (MediaEvent), others for the video io channel.
    virtual void MediaEventReceived(IMedia* media, int kind, std::unique_ptr<MediaEventRecord> record) = 0;
    // Once, for the first RTP packet of the session.
    virtual void MediaRtpRecv(IMedia* media, const char* address, uint16_t port, uint32_t ssrc, uint8_t payloadType) {
        (void)media, (void)address, (void)port, (void)ssrc, (void)payloadType;
    }
    // Telephone events received: the start of one and its end.
    virtual void MediaRtpDtmfNearStart(char digit) { (void)digit; }
    virtual void MediaRtpDtmfNear(char digit) { (void)digit; }
    // The coders a session offers, asked while it builds its local description. A user that does
    // not answer offers none.
    virtual uint32_t AvailableAudioCoder(int index) { return (void)index, 0; }
    virtual int AvailableAudioCoders() { return 0; }
    virtual uint32_t AvailableVideoCoder(int index) { return (void)index, MEDIA_CODER_H264; }
    virtual int AvailableVideoCoders() { return 0; }
    virtual uint32_t AvailableAppSharingCoder(int index) { return (void)index, MEDIA_CODER_JRFB; }
    virtual int AvailableAppSharingCoders() { return 0; }
    virtual void RecordingStopped(const char* reason) { (void)reason; }
    virtual void RecordingStarted() {}

protected:
    ~UMedia() = default;
};

class IMedia {
public:
    virtual ~IMedia() = default;
    // Gathers local addresses and candidates; MediaInitializeComplete follows.
    virtual void Initialize(const MediaInitParameters& parameters) = 0;
    // Connects to the peer's description (none: nothing to connect to); MediaConnectResult follows.
    // iceControlled false: this side controls. Roles are MEDIA_SETUP_*.
    virtual void Connect(std::unique_ptr<MediaConfig> remote, bool iceControlled, int remoteSetupRole,
                         int localSetupRole) = 0;
    // Send paths of the io channels; nothing is sent before a successful connect.
    virtual void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, bool marker) = 0;
    virtual void RtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                            bool marker) = 0;
    virtual void RtcpSend(const uint8_t* packet, size_t length) = 0;
    // One DTMF digit ("0123456789*#ABCD!", lower-case taken as upper) as RTP telephone events.
    virtual void SendDtmf(char digit, uint8_t payloadType) = 0;
    virtual void Recording(bool on) = 0;
    // One data-channel message of application sharing; value comes back with MediaSctpRecvAck once
    // the peer has it all. Sessions without a data channel ignore it.
    virtual void SctpSend(const uint8_t* data, size_t length, uint32_t value) { (void)data, (void)length, (void)value; }
    virtual void SendFir() = 0;
    virtual void RewriteIceCredentials(const char* userFragment, const char* password) = 0;
    // Forgets the SRTP keys of every channel: nothing is sent or received until the next DTLS
    // handshake (a new Connect) brings new ones.
    virtual void ResetSrtpSessions() = 0;
    // Releases the endpoints of every channel; a later Connect makes new ones.
    virtual void ReleaseEndpoints() = 0;
    // MediaCloseComplete follows, after which the user deletes the session.
    virtual void Close() = 0;
};

class IMediaProvider {
public:
    virtual ~IMediaProvider() = default;
    // The caller owns the session and deletes it only after MediaCloseComplete.
    virtual IMedia* CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int mediaType) = 0;
};

// The user of an io channel (a call or a media connection): what the channel sends, and its close.
// kind: 0 the audio session, 1 and 2 the video session.
class UMediaIoChannel {
public:
    virtual void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value,
                                int kind) = 0;
    virtual void MediaIoRtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                                   bool marker, int kind) = 0;
    virtual void MediaIoRtcpSend(const uint8_t* packet, size_t length, int kind) = 0;
    virtual void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) {
        (void)data, (void)length, (void)key;
    }
    // After IMediaIoChannel::Close; the user may delete the channel now.
    virtual void MediaIoCloseComplete(IMediaIoChannel* channel) = 0;
    // The channel wants a full intra request sent to the peer.
    virtual void MediaIoSendFIR() {}

protected:
    ~UMediaIoChannel() = default;
};

// The per-stream channel of a device manager: it produces the media to send and consumes what
// arrives. The user owns it.
class IMediaIoChannel {
public:
    virtual ~IMediaIoChannel() = default;
    // Starts producing media; Stop pauses it (a later Start resumes). A stopped channel may be
    // deleted at once.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Stops for good; MediaIoCloseComplete follows from the loop.
    virtual void Close() = 0;
    virtual void RtpRecv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore,
                         bool marker) = 0;
    // A media event of the session the channel takes over (kinds other than 4 to 6).
    virtual void EventRecv(int kind, std::unique_ptr<MediaEventRecord> record) { (void)kind, (void)record; }
};
