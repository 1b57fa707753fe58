#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the client core and call signaling use of media transport: the media provider, media
// sessions and the records that describe media. Every callback arrives on the event-loop thread; a
// user deletes a media session only after MediaCloseComplete.

class IIoMux;
class IInstanceLog;
class ISocketProvider;
class IMedia;

// Candidate types.
constexpr int ICE_CANDIDATE_HOST = 0;
constexpr int ICE_CANDIDATE_SRFLX = 1;
constexpr int ICE_CANDIDATE_PRFLX = 2;
constexpr int ICE_CANDIDATE_RELAY = 3;

// Media event kinds of MediaEventReceived that carry records the receiver deletes.
constexpr int MEDIA_EVENT_STATISTICS = 4;
constexpr int MEDIA_EVENT_ERROR = 5;
constexpr int MEDIA_EVENT_WARNING = 6;

struct IceCandidate {
    std::string address;
    std::string relatedAddress;
    uint16_t rtpPort = 0;
    uint16_t rtcpPort = 0;
    uint16_t relatedRtpPort = 0;
    uint16_t relatedRtcpPort = 0;
    uint32_t rtpPriority = 0;
    uint32_t rtcpPriority = 0;
    int type = ICE_CANDIDATE_HOST;
    std::string foundation;
};

struct MediaIceConfig {
    std::string fingerprint;
    std::string userFragment;
    std::string password;
    int setupRole = 0;
    bool rtcpMux = false;
    bool lite = false;
    std::vector<IceCandidate> candidates;
};

struct MediaConfig {
    int mediaType = 0;
    std::string address;
    uint16_t port = 0;
    MediaIceConfig ice;
    uint8_t dtmfPayloadType = 101;
};

// A media problem report.
struct MediaEvent {
    uint32_t code = 0;
    std::string text;
    std::string source;
};

// What a media session is initialised with (the call's or the media test's).
struct MediaInitParameters {
    ISocketProvider* udp = nullptr;
    ISocketProvider* tcp = nullptr;
    ISocketProvider* tls = nullptr;
    void* socketContext = nullptr;
    uint16_t portMin = 0;
    uint16_t portMax = 0;
    std::string stun, turn, turnUsr, turnPwd;
    int mediaType = 0;
    bool stunSlow = false;
    bool turnOnly = false;
    bool iceNoHost = false;
    bool tcpFlag = false;
    uint32_t dropTx = 0, dropRx = 0;
    std::string proxy;
    bool noVpnAddresses = false;
    std::string excludeInterfaces;
    std::string recordingUrl, recordingUser, recordingPassword;
    std::string presenceSip;
    bool iceGatheringOnly = false; // the media test: no coders
};

class UMedia {
public:
    virtual void MediaInitializeComplete(IMedia* media, const MediaConfig& local) = 0;
    virtual void MediaConnectResult(IMedia* media, const char* error) { (void)media, (void)error; }
    // Kinds 4, 5 and 6 carry a record the receiver deletes (given here as owned by the caller).
    virtual void MediaEventReceived(IMedia* media, int kind, const MediaEvent* event) = 0;
    virtual void MediaCloseComplete(IMedia* media) = 0;

protected:
    ~UMedia() = default;
};

class IMedia {
public:
    virtual ~IMedia() = default;
    // Gathers local addresses and candidates; MediaInitializeComplete follows.
    virtual void Initialize(const MediaInitParameters& parameters) = 0;
    virtual void RewriteIceCredentials(const char* userFragment, const char* password) = 0;
    // MediaCloseComplete follows, after which the user deletes the session.
    virtual void Close() = 0;
};

class IMediaProvider {
public:
    virtual ~IMediaProvider() = default;
    virtual IMedia* CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int mediaType) = 0;
};
