#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/core/json.h"
#include "client/media/media.h"
#include "client/signaling/signaling_codecs.h"
#include "client/video/video_io.h"

class IIoMux;
class IInstanceLog;
struct MediaParameters;

// The pending media command of a call: what the peer last asked of this side.
enum SignalingMediaCmd : int {
    MEDIA_CMD_NONE = 0,
    MEDIA_CMD_SELECT = 1,
    MEDIA_CMD_PROPOSAL = 2,
    MEDIA_CMD_REQUEST = 3, // this side has to offer: a new call starts so
    MEDIA_CMD_CLOSE = 4,
    MEDIA_CMD_INFO = 5,
};

// The call's twelve timers by number; the call owns them, its media side starts some of them.
enum SignalingCallTimer : int {
    CALL_TIMER_RELEASE_TONE = 0,
    CALL_TIMER_ANNOUNCE = 1,
    CALL_TIMER_MEDIA_INFO = 2,
    CALL_TIMER_DTMF_QUEUE = 3,
    CALL_TIMER_CALL_WAITING_TONE = 4,
    CALL_TIMER_HOOK_DEVICE = 5,
    CALL_TIMER_RECONNECT = 6,
    CALL_TIMER_RTP_WATCHDOG = 7,
    CALL_TIMER_RECONNECT_RESPONSE = 8,
    CALL_TIMER_RECONNECT_REQUEST = 9,
    CALL_TIMER_MEDIA_LOST_TONE = 10,
    CALL_TIMER_TEST = 11,
    CALL_TIMERS = 12,
};

// The signaling object's hook-device state, as the call's media side reads it.
enum SignalingHookDeviceState : int {
    HOOK_DEVICE_NONE = 0,
    HOOK_DEVICE_WAITING = 1,
    HOOK_DEVICE_READY = 2, // acquired, or none needed
    HOOK_DEVICE_DENIED = 3,
    HOOK_DEVICE_NOT_FOUND = 4,
};

// The buffer of the messages the media side hands to the call's monitors.
constexpr size_t SIGNALING_CALL_EVENT_SIZE = 4096;

// What the media side of a call needs of its call (implemented by SignalingCall). Every operation
// runs on the event-loop thread; none is called after MediaClosed.
class USignalingCallMedia {
public:
    // ---- The call as it stands ----
    virtual uint16_t CallState() const = 0; // low four bits the phase, 0x80 incoming, ...
    virtual int32_t CallId() const = 0;
    virtual int CallClass() const = 0;                // 0 ordinary, 1 a call of the RTP test point
    virtual const uint8_t* ConferenceId() const = 0;  // 16 bytes
    virtual const char* ConferenceIdText() const = 0; // 32 lower-case hexadecimal digits
    virtual bool VideoAllowed() const = 0;
    virtual bool VideoDisabled() const = 0;
    // This side answered the incoming call (a SELECT it sends then does not block later ones).
    virtual bool Answered() const = 0;
    // The call replaces a broken call (reconnection): monitors are not told of its media.
    virtual bool ReplacesBrokenCall() const = 0;
    // The call has a registration whose signaling object exists.
    virtual bool HasRegistration() const = 0;
    // The context and owner the call gives device managers (the call object itself).
    virtual void* CallContext() = 0;

    // ---- What the call's media sessions and devices come from ----
    virtual MediaParameters* CallMediaParameters() const = 0;
    // The signaling object's media provider for audio (0) or video (1); null when there is none.
    virtual IMediaProvider* CallMediaProvider(int mediaType) const = 0;
    virtual IAudioIo* CallAudioIo() const = 0; // null: the call has no audio device manager
    virtual IVideoIo* CallVideoIo() const = 0; // null: no video device manager
    // The application key under which device managers keep the registration's chosen devices.
    virtual const char* DeviceAppKey() const = 0;
    // Remote call control asked that calls start no camera.
    virtual bool DoNotStartCamera() const = 0;
    // This call's audio is recorded (PBX permits, address set, on by default, external rule).
    virtual bool CallRecorded() const = 0;
    virtual int HookDeviceState() const = 0; // SignalingHookDeviceState

    // ---- Call messages: each builds its envelope and calls SendLocalMedia for the media part ----
    virtual void SendSetup() = 0;
    virtual void SendAlert() = 0;
    virtual void SendConn() = 0;
    virtual void SendChannels() = 0;
    // Ends the call from this side with a cause (a failed audio connect: 38).
    virtual void ClearCall(int cause) = 0;

    // ---- Hook device, after the first message of the call ----
    // After "setup": with a hook audio device and no broken call replaced, "in call" (147).
    virtual void HookKeyInCall() = 0;
    // After the first "alert" of an incoming call with an audio device manager: "ringing" (254).
    virtual void HookKeyRinging() = 0;

    // ---- Reports ----
    // ReportCallConnected to the user of the signaling object, when there is one.
    virtual void ReportCallConnected(bool connected) = 0;
    // A media error for the user of the signaling object (SendEvent), when there is one.
    virtual void ReportMediaEvent(const MediaEvent& event) = 0;
    // An event to every monitor of the call: its name, the JSON message and its root. The message's
    // buffer holds SIGNALING_CALL_EVENT_SIZE bytes.
    virtual void MonitorEvent(const char* name, json_io& json, uint16_t root) = 0;

    // ---- Timers of the call ----
    virtual void StartCallTimer(int timer, unsigned ms) = 0; // restarts a running one
    virtual bool CallTimerRunning(int timer) const = 0;
    // Digits wait for the media to connect.
    virtual bool DtmfQueued() const = 0;
    // The audio session connected: the call records its connect time (seconds) unless it has one.
    virtual void AudioConnected() = 0;
    // Stops the tone of the call's audio device manager (the first RTP ends ringback).
    virtual void StopCallTone() = 0;
    // Audio RTP of a call without audio io channel: for the call's RTP receiver, when there is one.
    virtual void RtpReceivedWithoutChannel(const void* payload, size_t length) = 0;

    // ---- Reconnection of a broken call ----
    // The audio session of a call that replaces a broken call connected: take over its identity.
    virtual void TakeOverBrokenCall() = 0;
    // The media of a call that replaces a broken call failed: unlink and release with cause 26.
    virtual void ReplacementMediaFailed() = 0;
    // The audio session asks for an RTP reconnect (0x5000d).
    virtual void RtpReconnectNeeded(const MediaEvent& event) = 0;

    // ---- End ----
    // After Close: the last session and channel have closed. The call may delete itself (and with
    // it the media side) inside this callback.
    virtual void MediaClosed() = 0;

protected:
    ~USignalingCallMedia() = default;
};

// The media side of one call: the user of its audio and video media sessions ("media", "media2")
// and of its io channels; it holds the negotiation state, writes and reads the media part
// ("channels_cmd", "channels") of the call messages, connects the sessions and passes their
// events on. Owned by the call; event-loop thread only.
class SignalingCallMedia : public UMedia, public UMediaIoChannel {
public:
    // Fills the process-wide payload-type table when it is empty.
    SignalingCallMedia(USignalingCallMedia* call, IIoMux* iomux, IInstanceLog* log);
    ~SignalingCallMedia();
    SignalingCallMedia(const SignalingCallMedia&) = delete;
    SignalingCallMedia& operator=(const SignalingCallMedia&) = delete;

    // ---- Sessions and channels ----
    // Creates and initialises the audio (false) or video (true) session, unless it exists.
    void CreateMedia(bool video);
    // Adds video to the call: the camera (when video is allowed), the video io channel and the
    // video session, each unless it exists.
    void StartVideo();
    // Creates the io channel with the call's device manager, unless it exists or there is no manager.
    void CreateAudioIoChannel();
    void CreateVideoIoChannel();
    // Starts the camera the video manager chose for the call's key at 1280 x 720, unless one is
    // held, the call has no video manager or remote call control asked for no camera.
    void StartCamera();
    // Stops and forgets the call's camera.
    void StopCamera();
    // Moves to another camera (stops the old one, starts the new one) under the same rule.
    void ChangeCamera(const char* id);
    const char* Camera() const { return camera ? camera->c_str() : nullptr; }

    // ---- The media part of call messages ----
    // Writes "channels_cmd" and "channels" into the "sig" object of a message being built ("setup",
    // "conn", "channels"); numbers go to tmp. Then connects the sessions whose remote description
    // is pending. False when the part did not fit tmp (the message must not be sent).
    bool SendLocalMedia(json_io& json, uint16_t sig, json_scratch& tmp);
    // Reads the media part of a received call message ("sig" at index sig) and acts on it.
    void RecvRemoteMedia(json_io& json, uint16_t sig);
    // The continuation once every session initialised (also after a postponed hook-device result).
    void MediaInitialized();
    // Tells the monitors that the hook device was refused or is missing (name: the event's id).
    void HookDeviceEvent(const char* name, const char* text);

    // ---- Facilities: the PBX's media commands (defined in signaling_call_media_facilities.cpp) ----
    // New ICE credentials for the audio offer and "channels"; a connecting audio session is closed
    // and made again instead ("channels" follows its initialisation).
    void ReofferAudio();
    // Adds the video session to a running call on the PBX's command (the camera is not started).
    void AddVideoSession();
    // Drops the camera, the video channel, the video session and its description.
    void RemoveVideoSession();
    // Recording on or off on the audio session; false without one.
    bool SetRecording(bool on);
    // Starts a camera kept from before (the hold of the call) under the camera rule.
    void StartSavedCamera(const char* id);
    bool HasLocalVideoConfig() const { return localVideoConfig != nullptr; }
    // Packets received since the session began (never cleared).
    uint32_t AudioPacketsTotal() const { return audioPacketsTotal; }
    uint32_t VideoPacketsTotal() const { return videoPacketsTotal; }

    // ---- End ----
    // Frees the local descriptions and closes sessions and channels. True when nothing is left to
    // wait for; otherwise USignalingCallMedia::MediaClosed follows the last close.
    bool Close();
    bool Closing() const { return closing; }

    // ---- State read by the call ----
    SignalingMediaCmd RemoteMediaCmd() const { return remoteMediaCmd; }
    bool HasLocalAudioConfig() const;
    bool HasRemoteVideoConfig() const;
    IMedia* AudioMedia() const;
    IMedia* VideoMedia() const;
    unsigned Initializing() const { return initializing; } // bit 0 audio, bit 1 video
    bool MediaInitializedDone() const { return mediaInitialized; }
    unsigned Connecting() const { return connecting; }
    bool MediaConnected() const { return mediaConnected; }
    uint32_t AudioCoder() const { return audioCoder; }
    uint32_t VideoCoder() const { return videoCoder; }
    uint8_t DtmfPayloadType() const { return dtmfPayloadType; }
    uint8_t RemoteDtmfPayloadType() const { return remoteDtmfPayloadType; }
    // The routing drops a received "SELECT" while this is true.
    bool DropsSelect() const { return channelsClosed || selectSent; }
    bool ChannelsClosed() const { return channelsClosed; }
    bool SelectSent() const { return selectSent; }
    bool SelectProposalByConn() const { return selectProposalByConn; }
    // "conn" waits for the local audio description.
    bool ConnPostponed() const { return connPostponed; }
    void SetConnPostponed(bool on) { connPostponed = on; }

    // Packets received since the counters were last cleared (the watchdog and media info read them).
    uint32_t AudioPackets() const { return audioPackets; }
    uint32_t VideoPackets() const { return videoPackets; }
    void ClearAudioPackets() { audioPackets = 0; }
    void ClearVideoPackets() { videoPackets = 0; }
    // The media-info timer reported "media_data_off": the next packet reports "media_data_on".
    void SetNoAudioData(bool on) { noAudioData = on; }
    void SetNoVideoData(bool on) { noVideoData = on; }
    bool NoAudioData() const { return noAudioData; }
    bool NoVideoData() const { return noVideoData; }

    // The last statistics per direction: the flagged one and the other.
    struct Statistics {
        uint32_t loss = 0, jitter = 0, roundTrip = 0;
    };
    const Statistics& FlaggedStatistics() const { return flaggedStatistics; }
    const Statistics& OtherStatistics() const { return otherStatistics; }
    // The reason of the last RecordingStopped that gave one; null while none.
    const char* RecordingStoppedReason() const { return recordingStopped ? recordingStopped->c_str() : nullptr; }

    // The process-wide payload-type table (coder to payload type); filled by the first call and
    // kept for the rest of the process, as media sessions read it while they live.
    static const std::vector<CodecAssignments>& Assignments();

    // UMedia
    void MediaInitializeComplete(IMedia* media, const MediaConfig& local) override;
    void MediaConnectResult(IMedia* media, const char* error) override;
    void MediaRtpRecvResult(IMedia* media, const uint8_t* payload, size_t length, uint32_t timestamp,
                            int16_t lostBefore, bool marker) override;
    void MediaCloseComplete(IMedia* media) override;
    void MediaEventReceived(IMedia* media, int kind, std::unique_ptr<MediaEventRecord> record) override;
    void MediaRtpRecv(IMedia* media, const char* address, uint16_t port, uint32_t ssrc, uint8_t payloadType) override;
    int AvailableAudioCoders() override;
    uint32_t AvailableAudioCoder(int index) override;
    int AvailableVideoCoders() override;
    uint32_t AvailableVideoCoder(int index) override;
    int AvailableAppSharingCoders() override;
    uint32_t AvailableAppSharingCoder(int index) override;
    void RecordingStopped(const char* reason) override;
    void RecordingStarted() override;

    // UMediaIoChannel
    void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, int kind) override;
    void MediaIoRtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                           bool marker, int kind) override;
    void MediaIoRtcpSend(const uint8_t* packet, size_t length, int kind) override;
    void MediaIoCloseComplete(IMediaIoChannel* channel) override;
    void MediaIoSendFIR() override;

private:
    static std::vector<CodecAssignments>& DefaultAssignments();
    static void FillAssignments();
    static uint32_t SelectCoder(MediaConfig* remote, const MediaConfig* local);

    void Trace(const char* what) const;
    void ReleaseAudioIoChannel();
    void StopVideoIoChannel();
    void CloseVideoMedia();
    void NewIceCredentials(MediaConfig* local, IMedia* session);
    void ConnectSession(bool video, bool iceControlled);
    void ReadCoders(json_io& json, uint16_t channels);
    void ReadIce(json_io& json, uint16_t channels, MediaConfig& remote, MediaConfig* local, const char* muxKey,
                 const char* roleKey, const char* iceKey);
    bool IncomingNotConnected() const;
    void AnswerRemoteMedia();
    IMedia* SessionOfKind(int kind) const;
    bool NothingLeft() const;
    void CheckClosed();

    void NoCandidatesEvent(const char* kind, const char* text);
    void MediaEventToMonitors(const char* name, bool audio, const MediaEvent& event, const char* textKey);
    void DataOnEvent(const char* type);
    void RecordingEvent(const char* name);

    USignalingCallMedia* call;
    IIoMux* iomux;
    IInstanceLog* log;

    std::unique_ptr<IMedia> media, media2;
    std::unique_ptr<IMedia> closingAudioMedia, closingVideoMedia;
    std::unique_ptr<MediaConfig> localAudioConfig, localVideoConfig;
    std::unique_ptr<MediaConfig> remoteAudioConfig, remoteVideoConfig;
    std::unique_ptr<IAudioIoChannel> audioIoChannel;
    std::unique_ptr<IVideoIoChannel> videoIoChannel;
    std::unique_ptr<IVideoIoChannel> closingVideoIoChannel;

    SignalingMediaCmd remoteMediaCmd = MEDIA_CMD_REQUEST;
    uint32_t audioCoder = 0, videoCoder = 0;
    uint8_t dtmfPayloadType = 101;
    uint8_t remoteDtmfPayloadType = 0;
    unsigned initializing = 0;
    bool mediaInitialized = false;
    unsigned connecting = 0;
    bool mediaConnected = false;
    bool noAudioCandidates = false, noVideoCandidates = false;
    bool channelsClosed = false;
    bool selectSent = false;
    bool selectProposalByConn = false;
    bool connPostponed = false;
    bool closing = false;
    bool inClose = false;
    bool closed = false;
    std::optional<std::string> camera;
    uint32_t audioPackets = 0, videoPackets = 0;
    uint32_t audioPacketsTotal = 0, videoPacketsTotal = 0;
    bool noAudioData = false, noVideoData = false;
    Statistics flaggedStatistics, otherStatistics;
    std::optional<std::string> recordingStopped;
};
