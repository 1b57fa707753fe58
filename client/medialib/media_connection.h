#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/istd_list.h"
#include "client/core/json.h"
#include "client/media/media.h"

class AppClientMediaSession;
class AppSharingIoChannel;
class AudioIo;
class IInstanceLog;
class AppSharingIo;
class IVideoIo;
struct ClientMediaOptions;
class AppClientMedia;

// Media kinds of the media websockets' sessions and connections.
enum MediaKind : uint32_t {
    MEDIA_KIND_AUDIO = 0,
    MEDIA_KIND_VIDEO = 1,
    MEDIA_KIND_VIDEO_APPSHARING = 2,
    MEDIA_KIND_APPSHARING = 3,
    MEDIA_KIND_MP4_CONTAINER = 4,
    MEDIA_KIND_WEBM_VP8_CONTAINER = 5,
    MEDIA_KIND_WEBM_VP9_CONTAINER = 6,
    MEDIA_KIND_APPSHARING_CONTAINER = 7,
};
const char* media_kind_name(uint32_t kind);

// Connection types of "type": "RemoteRtp" 0 ... "LocalWebcamStream" 4; others and none give 0.
constexpr uint32_t CONNECTION_REMOTE_RTP = 0;
constexpr uint32_t CONNECTION_REMOTE_VIDEO_STREAM = 1;
constexpr uint32_t CONNECTION_LOCAL_VIDEO_STREAM = 2;
constexpr uint32_t CONNECTION_LOCAL_SHARING_STREAM = 3;
constexpr uint32_t CONNECTION_LOCAL_WEBCAM_STREAM = 4;
uint32_t connection_type_from_name(const char* name);
const char* connection_type_name(uint32_t type);

// A number member read as a JSON number or a number text (0x and 0 prefixes taken); 0 when absent.
int64_t medialib_number(const json_io& json, uint16_t parent, const char* name, bool* found = nullptr);

// The STUN and TURN lists of "iceServers" (comma-joined host texts) and the TURN credentials.
struct IceServerLists {
    std::string stun, turn;
    std::optional<std::string> turnUser, turnCredential;
};
IceServerLists medialib_ice_servers(const json_io& json, uint16_t servers);

// What "AllocChannelResult" offers of the local candidates: loopback ones are dropped, and a list of
// 11 or more (counted before that) is cut to the relay with its bases, two server-reflexive ones with
// theirs, then TCP and peer-reflexive ones and host ones up to 10.
void medialib_select_candidates(std::vector<IceCandidate>& candidates);

// "channels" of "ConnectChannel" as a description of the kind; "channels" of "AllocChannelResult"
// (local: none gives only "source").
std::unique_ptr<MediaConfig> medialib_read_remote(const json_io& json, uint16_t channels, uint32_t kind);
void medialib_write_local(json_io& json, uint16_t channels, const MediaConfig* local, uint32_t kind, json_scratch& tmp);

// What every connection of a session is made with.
struct MediaConnectionContext {
    IIoMux* iomux = nullptr;
    IInstanceLog* log = nullptr;
    ISocketProvider* udp = nullptr;
    ISocketProvider* tcp = nullptr;
    ISocketProvider* tls = nullptr;
    SSLSocketContext* socketContext = nullptr;
    IMediaProvider* provider = nullptr;
    const ClientMediaOptions* options = nullptr;
    const AppClientMedia* clientMedia = nullptr;
    AudioIo* audio = nullptr;
    IVideoIo* video = nullptr;
    AppSharingIo* sharing = nullptr;
};

// One media channel the web UI opens on a media websocket: its messages "AllocChannel",
// "ConnectChannel" and "ReleaseChannel", the media session that carries it and the io channel of
// the session's device manager that feeds it. It deletes itself once everything has closed, and
// leaves its session then. Event-loop thread only.
class MediaConnection : public UMedia, public UMediaIoChannel, public istd::listElement<MediaConnection> {
public:
    MediaConnection(AppClientMediaSession* session, const MediaConnectionContext& context, uint32_t kind,
                    const char* channelId, uint32_t connectionType, const char* dn, const char* pbx);
    ~MediaConnection() override;
    MediaConnection(const MediaConnection&) = delete;
    MediaConnection& operator=(const MediaConnection&) = delete;

    void WebsocketMessage(json_io& json, uint16_t root, const char* mt);
    // The session's websocket has closed.
    void CloseMediaConnection();
    // "SendDTMF" with "pt": on "RemoteRtp" connections of the session's kind.
    void SendDtmf(const char* digits, uint8_t payloadType);

    bool Finds(const char* channel, uint32_t type, uint32_t sessionKind) const;
    uint32_t Kind() const { return kind; }
    uint32_t ConnectionType() const { return connectionType; }
    const std::string& ChannelId() const { return channelId; }
    const std::vector<CodecAssignments>& Assignments() const { return assignments; }

    // UMedia
    void MediaInitializeComplete(IMedia* media, const MediaConfig& local) override;
    void MediaConnectResult(IMedia* media, const char* error) override;
    void MediaSctpSendResult(IMedia*) override {}
    void MediaRtpRecvResult(IMedia* media, const uint8_t* payload, size_t length, uint32_t timestamp,
                            int16_t lostBefore, bool marker) override;
    void MediaSctpRecvResult(IMedia* media, const uint8_t* data, size_t length) override;
    void MediaSctpRecvAck(IMedia* media, uint32_t key) override;
    void MediaCloseComplete(IMedia* media) override;
    void MediaEventReceived(IMedia* media, int kind, std::unique_ptr<MediaEventRecord> record) override;
    void MediaRtpRecv(IMedia* media, const char* address, uint16_t port, uint32_t ssrc, uint8_t payloadType) override;
    void MediaRtpDtmfNearStart(char digit) override { SendDigit("RtpDtmfNearStart", digit); }
    void MediaRtpDtmfNear(char digit) override { SendDigit("RtpDtmfNear", digit); }
    uint32_t AvailableAudioCoder(int index) override;
    int AvailableAudioCoders() override;
    uint32_t AvailableVideoCoder(int index) override;
    int AvailableVideoCoders() override;
    uint32_t AvailableAppSharingCoder(int index) override;
    int AvailableAppSharingCoders() override;

    // UMediaIoChannel
    void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, int kind) override;
    void MediaIoRtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                           bool marker, int kind) override;
    void MediaIoRtcpSend(const uint8_t* packet, size_t length, int kind) override;
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override;
    void MediaIoCloseComplete(IMediaIoChannel* channel) override;
    void MediaIoSendFIR() override;

private:
    void Alloc(json_io& json, uint16_t root);
    void Connect(json_io& json, uint16_t root);
    void Release(const char* type);
    bool PhoneLoad() const;
    // A message with "mt", "channel" and "type" (the connection type's name, or typeText).
    uint16_t Begin(json_io& json, const char* mt, const char* typeText = nullptr);
    void Send(json_io& json, char* buffer);
    void SendDigit(const char* mt, char digit);
    const char* MediaWord() const;

    AppClientMediaSession* session;
    MediaConnectionContext c;
    std::unique_ptr<IMedia> media;
    std::unique_ptr<IMediaIoChannel> ioChannel;
    AppSharingIoChannel* sharingChannel = nullptr; // ioChannel of kind 3
    uint32_t kind;
    std::string channelId;
    uint32_t connectionType;
    std::string dn;
    std::optional<std::string> pbx;
    std::vector<CodecAssignments> assignments;
    std::unique_ptr<MediaConfig> localConfig;
    uint32_t coder = 0;
    bool releasing = false;
    bool closed = false;
};
