#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/audio/selected_device.h"
#include "client/core/iomux.h"
#include "client/media/media.h"
#include "client/video/video_decoder.h"
#include "client/video/video_encoder.h"
#include "client/video/webcam_provider.h"

class IInstanceLog;
class UAppClientMain;
class VideoIoChannel;

// What call signaling uses of the video device manager; the manager comes with the video
// subsystem. Callbacks arrive on the event-loop thread.

// The video end of one media stream of a call. Its user hands it the media events of the video
// session (EventRecv) and asks it for full intra requests through the session.
class UVideoIo;

class IVideoIoChannel : public IMediaIoChannel {
public:
    // context: the call; channelId: its conference id text; type 0 and remoteServices 0 for calls.
    virtual void Initialize(void* context, const char* channelId, uint32_t coder, int type, int remoteServices) = 0;
};

class IVideoIo : public IDeviceIo {
public:
    // flag 0 for calls, 1 for the device test.
    virtual void StartVideoDevice(void* context, void* owner, const char* id, int width, int height, int flag) = 0;
    // A call's video channel (null when video cannot run); the user owns it.
    virtual std::unique_ptr<IVideoIoChannel> CreateChannel(UMediaIoChannel* user) = 0;
    // Ends every application share of the context.
    virtual void UnshareAllApplications(void* context) = 0;
    // Marks the remote video of a call (its channel text) as prioritised or not.
    virtual void RemoteVideoPriority(void* context, const char* channel, bool on) = 0;

    // What the media service asks of the manager it hosts (nothing by default).
    virtual void Initialize(UVideoIo* videoUser, UDeviceIo* deviceUser, UAppSharingIo* sharingUser) {
        (void)videoUser, (void)deviceUser, (void)sharingUser;
    }
    // CloseVideoIoComplete follows.
    virtual void Close() {}
    virtual void StartLocalVideoEncoder(void* context, const char* channelId, uint32_t coder, int preview) {
        (void)context, (void)channelId, (void)coder, (void)preview;
    }
    virtual void StartRemoteVideoEncoder(void* context, const char* channelId, uint32_t coder) {
        (void)context, (void)channelId, (void)coder;
    }
    virtual void StopLocalVideoEncoder(void* context, const char* channelId, uint32_t coder) {
        (void)context, (void)channelId, (void)coder;
    }
    virtual void SubscribeApplications() {}
    virtual void UnsubscribeApplications() {}
    virtual void ShareApplication(void* context, uint32_t id, bool admin) { (void)context, (void)id, (void)admin; }
    virtual void UnshareApplication(void* context, uint32_t id) { (void)context, (void)id; }
};

// The requester of a device query or start (the "source" of the device operations): the web
// application asking.
struct DeviceRequester {
    const char* app = nullptr;
};

class UVideoIo {
public:
    virtual void CloseVideoIoComplete(IVideoIo* io) = 0;
    // The app of a query's source (each caller of QueryDevices hands its own kind of record);
    // none for a source the user does not know.
    virtual const char* VideoIoRequesterApp(void* source) = 0;

protected:
    ~UVideoIo() = default;
};

// The camera in use and its encoders: the primary one with the session coder and a second one
// when a remote party needs another coder.
struct LocalVideoSession {
    std::unique_ptr<IMediaEncoder> primary, second;
    int coder = 129, remoteCoder = 0;
    std::string device, localChannelId, remoteChannelId;
    bool primaryInitialized = false;
    int preview = 0;
    int deviceMode = 0;
};

// The desktop's applications as video frames: application sharing's image buffer in video mode,
// made for the manager by the media service (it sits above both). Loop thread.
class UVideoApplications {
public:
    // A display (desktop) or an application's window that can be shared.
    virtual void ApplicationAdded(uint32_t id, const std::string& name, const std::string& title,
                                  const std::string& icon, bool desktop) = 0;
    virtual void ApplicationRemoved(uint32_t id) = 0;
    // The source has closed; the manager may delete it now.
    virtual void ApplicationsClosed() = 0;
    // A capture as I420; time stamp and duration in 90 kHz units.
    virtual void ApplicationSample(uint32_t id, const uint8_t* i420, size_t length, int width, int height,
                                   uint32_t timestamp, uint32_t duration) = 0;

protected:
    ~UVideoApplications() = default;
};

class IVideoApplications {
public:
    virtual ~IVideoApplications() = default;
    virtual void Capture(uint32_t id) = 0;
    virtual void Clean(uint32_t id) = 0;
    virtual void Subscribe() = 0;
    virtual void Unsubscribe() = 0;
    // ApplicationsClosed follows.
    virtual void Close() = 0;
};

// Null when no desktop can be read.
using VideoApplicationsMaker = std::function<std::unique_ptr<IVideoApplications>(UVideoApplications*)>;

// One application offered for sharing through video: listed from the desktop, offered by a remote
// party (id + 1024), or, in the shared list, a copy with its requester and its capture timer.
struct AppSharingApp {
    uint32_t id = 0;
    void* data = nullptr; // the requester of a shared application
    std::string name, title, hwId, icon, thumbnail;
    std::unique_ptr<ITimer> captureTimer; // a shared local application's
    uint64_t lastCapture = 0;             // ms of the last capture request
    bool isDesktop = false;
    bool remote = false;
};

// The latest decoded picture of one conference party.
struct ConferenceSample {
    VideoIoChannel* channel = nullptr;
    std::vector<uint8_t> picture;
    uint32_t timestamp = 0, duration = 0;
    VideoFormat format;
};

// The video device manager: the cameras the core's camera provider reports and the remote
// devices the media service offers, each application's remembered choices ("videoSelectedDevices"
// in local storage) with the fallback to the first camera, camera starts with restarts after a
// failure. Event-loop thread only. A source's app is the primary video user's to name.
class VideoIo : public IVideoIo,
                public UIoExec,
                public UWebcam,
                public UWebcamProvider,
                public URenderVideoProvider,
                public UMediaEncoder,
                public UVideoApplications,
                public UTimer {
public:
    // The media option "--hd-video" asks cameras for high definition.
    VideoIo(IIoMux* iomux, UAppClientMain* app, IInstanceLog* log, bool hdVideo);
    ~VideoIo() override;

    void Initialize(UVideoIo* videoUser, UDeviceIo* deviceUser, UAppSharingIo* sharingUser) override;
    void SetSelectDeviceListener(USelectDeviceIo* listener) { this->listener = listener; }
    // Ends the manager: CloseVideoIoComplete follows once every part has closed and every extra
    // device user has left.
    void Close() override;

    // IDeviceIo
    void AddDeviceUser(UDeviceIo* user) override { deviceUsers.Add(user); }
    void RemoveDeviceUser(UDeviceIo* user) override { deviceUsers.Remove(user); }
    void AddSelectUser(USelectDeviceIo* user) override { listener = user; }
    void RemoveSelectUser(USelectDeviceIo* user) override {
        if (listener == user) listener = nullptr;
    }
    void QueryDevices(void* source) override;
    void StartDevice(void*, void*, const char*, int) override {}
    void StopDevice(void* source, const char* id) override;
    const char* GetDeviceIo(const char* app) override;
    int GetDeviceIoType(const char*) override { return 0; }
    void SelectDevice(const char* app, const char* id) override;
    void ChangeDevice(const char* app, const char* id) override;
    void RemoteMediaIoDeviceAdded(const char* id, uint32_t type, uint32_t flags, const char* description) override;
    void RemoteMediaIoDeviceRemoved(const char* id) override;
    void CleanRemoteDevices() override;
    void RemoteMediaIoDeviceFailed(const char* id);
    void QueryRemoteDevicesResult() { QueryResult(nullptr); }
    void AddAppSharingUser(UAppSharingIo* user) { sharingUsers.Add(user); }
    void RemoveAppSharingUser(UAppSharingIo* user) { sharingUsers.Remove(user); }

    // IVideoIo
    void StartVideoDevice(void* context, void* owner, const char* id, int width, int height, int flag) override;
    // The started camera's id, or null (StartVideoDevice's answer).
    const char* StartVideoDeviceId(void* context, void* owner, const char* id, int width, int height, int mode);
    std::unique_ptr<IVideoIoChannel> CreateChannel(UMediaIoChannel* user) override;
    void UnshareAllApplications(void* context) override;
    void RemoteVideoPriority(void* context, const char* channelId, bool on) override;

    // The local session's encoders, asked for by the channels of the media service and calls.
    void StartLocalVideoEncoder(void* context, const char* channelId, uint32_t coder, int preview) override;
    void StartRemoteVideoEncoder(void* context, const char* channelId, uint32_t coder) override;
    void StopLocalVideoEncoder(void* context, const char* channelId, uint32_t coder) override;
    // UMediaEncoder: the session's encoders.
    void EncodeResult(IMediaEncoder* encoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                      uint32_t duration) override;
    void MediaEncoderCloseResult(IMediaEncoder* encoder) override;

    // Routing between the opened channels.
    void Add(VideoIoChannel* channel);
    void Remove(VideoIoChannel* channel);
    void RtpRecv(VideoIoChannel* source, const uint8_t* payload, size_t length, uint32_t timestamp, int16_t difference,
                 bool marker);
    void DecodedPicture(VideoIoChannel* source, const uint8_t* picture, uint32_t length, uint32_t timestamp,
                        uint32_t duration, const VideoFormat& format);
    void FullIntraRequest(VideoIoChannel* channel);
    // A party sent the prioritized call's packets as they came asks for a key frame: only that call can make one.
    void ForwardedKeyFrameRequest(const std::string& prioritizedChannelId);
    // Every channel made, opened or not, until it is deleted.
    void Made(VideoIoChannel* channel) { made.push_back(channel); }
    void Gone(VideoIoChannel* channel);

    // Coders for the session and the channels: the shell's transcoders, or the maker's.
    std::unique_ptr<IMediaEncoder> MakeEncoder(UMediaEncoder* user, int coder);
    std::unique_ptr<IMediaDecoder> MakeDecoder(UMediaDecoder* user, int coder);
    void SetTranscoderMaker(TranscoderMaker maker) { transcoderMaker = std::move(maker); }
    // Milliseconds of the wall clock, as the channels stamp what they send.
    uint64_t WallClockMs() const;
    void SetWallClock(std::function<uint64_t()> clock) { wallClock = std::move(clock); }
    // Applications shared through video, plus the sharing users.
    int SharingCount() const { return sharing; }
    void AddSharingUser() { sharing++; }
    void RemoveSharingUser() {
        if (sharing) sharing--;
    }

    // Sharing applications through video: the source of the desktop's applications, the capture
    // period of a shared one (ms).
    void SetApplicationsMaker(VideoApplicationsMaker maker) { applicationsMaker = std::move(maker); }
    void SetCapturePeriod(unsigned ms) { capturePeriod = ms; }
    void SubscribeApplications() override;
    void UnsubscribeApplications() override;
    void ShareApplication(void* context, uint32_t id, bool admin) override;
    void UnshareApplication(void* context, uint32_t id) override;
    void RemoteAddAppSharingApplication(uint32_t id, const char* name, const char* title, const char* icon,
                                        const char* thumbnail, bool isDesktop);
    void RemoteRemoveAppSharingApplication(uint32_t id);
    // UVideoApplications
    void ApplicationAdded(uint32_t id, const std::string& name, const std::string& title, const std::string& icon,
                          bool desktop) override;
    void ApplicationRemoved(uint32_t id) override;
    void ApplicationsClosed() override;
    void ApplicationSample(uint32_t id, const uint8_t* i420, size_t length, int width, int height, uint32_t timestamp,
                           uint32_t duration) override;
    const std::vector<std::unique_ptr<AppSharingApp>>& Applications() const { return apps; }
    const std::vector<std::unique_ptr<AppSharingApp>>& SharedApplications() const { return sharedApps; }
    const IMediaEncoder* AppEncoder() const { return appEncoder.get(); }
    const VideoFormat& AppFormat() const { return appFormat; }
    bool ApplicationsSubscribed() const { return subscribed; }
    // A call's loss reports while an application is shown: picture loss, key-frame ranges, NACK entries.
    void AppEncoderFeedback(int kind, const MediaEventRecord* record);
    IInstanceLog* Log() const { return log; }

    const LocalVideoSession* Session() const { return session.get(); }
    bool RemoteVideoRequested() const { return remoteVideoRequested; }
    int RemotePriorityCount() const { return remotePriority; }
    const std::vector<VideoIoChannel*>& Channels() const { return channels; }
    const std::vector<std::unique_ptr<ConferenceSample>>& ConferenceSamples() const { return samples; }
    ITimer& KeyFrameTimer() { return keyFrameTimer; }

    // UWebcamProvider
    void WebcamLost(IWebcam* webcam, uint64_t context) override;
    void WebcamFailed(IWebcam* webcam, uint64_t context) override;
    void WebcamAdded(IWebcam* webcam, uint64_t context) override;
    void WebcamQueryResult(uint64_t context) override;
    void WebcamClosed(IWebcam* webcam) override;
    void WebcamProviderCloseResult() override;
    // UWebcam: frames go to the session's encoders and the channels.
    void WebcamSample(IWebcam* webcam, const uint8_t* data, uint32_t length, uint32_t timestamp, uint32_t duration,
                      const VideoFormat& format) override;
    void RenderVideoProviderCloseResult() override;
    void TimerOnTimeout(ITimer* timer) override;
    void IoExec(void* context) override;

    const SelectedDeviceList& Selections() const { return selected; }
    ITimer& RestartTimer() { return restartTimer; }
    void ReadSelectedDevices();
    void WriteSelectedDevices();

private:
    // One known device: a camera of the provider or a remote device.
    struct Device {
        bool isNew = true, remote = false, selected = false;
        int width = 0, height = 0;
        int retries = 0;
        IWebcam* webcam = nullptr;
        std::unique_ptr<VideoFormat> started;
        std::string remoteId, remoteDescription;
        uint32_t remoteFlags = 0;
        void* context = nullptr;
        int deviceMode = 0;

        const char* Id() const { return webcam ? webcam->Id() : remoteId.c_str(); }
        const char* Description() const { return webcam ? webcam->Description() : remoteDescription.c_str(); }
        uint32_t Flags() const { return webcam ? webcam->Flags() : remoteFlags; }
    };
    // The selection rule and the report of the known devices to the users.
    void QueryResult(void* source);
    Device* FindDevice(const char* id);
    Device* EntryOf(IWebcam* webcam);
    void Erase(Device* device);
    void RemoveRemote(Device* device, bool clean);
    bool Belongs(const SelectedDeviceIo& e, const char* requesterApp) const;
    void Failed(void* source, const char* id);
    void TryClose();
    // Calls f for the primary device user, then every extra one.
    template <class F>
    void ForDeviceUsers(F f);

    IIoMux* iomux;
    UAppClientMain* app;
    IInstanceLog* log;
    const bool hdVideo;
    UVideoIo* videoUser = nullptr;
    UDeviceIo* deviceUser = nullptr;
    UAppSharingIo* sharingUser = nullptr;
    DeviceUserList<UDeviceIo> deviceUsers;
    DeviceUserList<UAppSharingIo> sharingUsers;
    USelectDeviceIo* listener = nullptr;
    std::unique_ptr<WebcamProvider> webcamProvider;
    std::unique_ptr<RenderVideoProvider> renderProvider;
    std::unique_ptr<WebcamProvider> closedWebcamProvider;
    std::unique_ptr<RenderVideoProvider> closedRenderProvider;
    std::vector<std::unique_ptr<Device>> devices;
    SelectedDeviceList selected;
    std::optional<std::string> lastApp; // of the last GetDeviceIo
    bool selectedDeviceRemoved = false;
    Device* RunningCamera();
    void CloseEncoder(std::unique_ptr<IMediaEncoder> encoder, bool second);
    // The session's second encoder for the pending remote coder, when one is wanted.
    void PendingSecondEncoder(const char* traceWithoutCamera);
    void DeleteSample(VideoIoChannel* channel);

    template <class F>
    void ForSharingUsers(F f);
    AppSharingApp* Listed(uint32_t id);
    AppSharingApp* SharedApp(uint32_t id);
    void CaptureNow(AppSharingApp& app);

    std::unique_ptr<LocalVideoSession> session;
    // Encoders handed to Close, awaiting their close result; the session's second one marked.
    std::vector<std::unique_ptr<IMediaEncoder>> closingEncoders;
    IMediaEncoder* secondClosing = nullptr;
    int pendingRemoteCoder = 0;
    bool remoteVideoRequested = false;
    int sharing = 0;
    VideoApplicationsMaker applicationsMaker;
    std::unique_ptr<IVideoApplications> applications, closedApplications;
    std::vector<std::unique_ptr<AppSharingApp>> apps, sharedApps;
    bool subscribed = false;
    unsigned capturePeriod = 50;
    std::unique_ptr<IMediaEncoder> appEncoder;
    VideoFormat appFormat;
    int appCoder = 129;
    int remotePriority = 0;
    std::vector<VideoIoChannel*> channels;
    std::vector<VideoIoChannel*> made;
    std::vector<std::unique_ptr<ConferenceSample>> samples;
    TranscoderMaker transcoderMaker;
    std::function<uint64_t()> wallClock;
    ITimer keyFrameTimer;
    ITimer restartTimer;
    IWebcam* restartWebcam = nullptr;
    bool shutDown = false;
    unsigned executions = 0;
};
