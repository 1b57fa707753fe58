#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "client/app/appclient_media_api.h"
#include "client/appsharing/app_sharing_io.h"
#include "client/audio/audio_io.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/medialib/app_client_media_session.h"
#include "client/video/least_video_io.h"
#include "client/webserver/webserver_plugin.h"

namespace platform_audio {
class IAudioSystem;
}
class SSLSocketContext;
class AppClientMedia;
struct ClientMediaOptions;

// What the media service is made with.
struct MediaLibSettings {
    IIoMux* iomux = nullptr;
    IWebserverPluginProvider* pluginProvider = nullptr;
    ISocketProvider* ud = nullptr;
    ISocketProvider* udp = nullptr;
    ISocketProvider* tcp = nullptr;
    ISocketProvider* tls = nullptr;
    const char* name = "medialib";
    const char* password = nullptr;  // the service password logins are checked against
    const char* webserver = nullptr; // the plug-in socket; none: no websockets
    const char* path = "/medialib";
    uint64_t logFlags = 0;
    // The media options; the service writes the fields that belong to it.
    ClientMediaOptions* options = nullptr;
    IMediaProvider* provider = nullptr;
    // Where the settings the client gives the service's media sessions are kept (the VPN and
    // interface exclusions, read at each channel's allocation); none: they are not kept.
    AppClientMedia* clientMedia = nullptr;
    // The DTLS certificate (PEM certificate and key); empty: a new one.
    std::string certificate;
    // The audio device manager to use instead of the one made from the options (tests).
    std::unique_ptr<AudioIo> audio;
    // The platform that hosts the cameras and coders; none: the least video manager stands in.
    UAppClientMain* app = nullptr;
    // The user's row of the language table as the client last set it, asked whenever the image
    // buffers list the screens; none: English.
    std::function<unsigned()> language;
};

// The media service on "/medialib": the web UI's audio, video and application-sharing websockets.
// It makes the device managers (audio over the platform device unless the options switch it off,
// video and sharing in their least forms), one session per websocket, and fans the managers' events
// out to the sessions; at shutdown it closes the plug-in and, once the last session has gone, the
// managers in the order sharing, video, audio. It is the client's IAppClientMedia. Event-loop
// thread only.
class AppClientMediaService : public UWebserverPlugin,
                              public IShutdownHandler,
                              public IInstanceLog,
                              public UAudioIo,
                              public UHookDevice,
                              public UVideoIo,
                              public UAppSharingIo,
                              public UDeviceIo,
                              public IAppClientMedia {
public:
    explicit AppClientMediaService(MediaLibSettings settings);
    ~AppClientMediaService() override;
    AppClientMediaService(const AppClientMediaService&) = delete;
    AppClientMediaService& operator=(const AppClientMediaService&) = delete;

    const char* GetAppName() const override { return name.c_str(); }
    const char* GetAppDomain() const override { return ""; }

    // UWebserverPlugin
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                         const char* registeredPathForRequest, uint64_t dataSize) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                              const char* registeredPathForRequest, const char* host) override;
    void WebserverPluginPathRegistered(IWebserverPlugin*, const char*, int32_t pathType) override {
        listening = listening || pathType == 1;
    }
    // IShutdownHandler
    void Shutdown() override;
    void ShutdownTimeout() override;
    // UAudioIo, UVideoIo, UAppSharingIo closes
    void CloseAudioIoComplete(AudioIo* io) override;
    void CloseVideoIoComplete(IVideoIo* io) override;
    const char* VideoIoRequesterApp(void* source) override;
    void CloseAppSharingIoComplete(AppSharingIo* io) override;
    // UDeviceIo
    void MediaIoDeviceAdded(IDeviceIo* manager, void* context, const char* id, uint32_t type, uint32_t capabilities,
                            const char* deviceName, bool selected) override;
    void MediaIoDeviceRemoved(IDeviceIo* manager, void* context, const char* id) override;
    void MediaIoQueryDevicesResult(IDeviceIo* manager, void* context) override;
    void MediaIoDeviceFailed(IDeviceIo* manager, void* context, const char* id) override;
    void MediaIoDeviceStarted(IDeviceIo* manager, const char* id, int result) override;
    void MediaIoDeviceStopped(IDeviceIo* manager, const char* id, int result) override;
    // UHookDevice: the hook devices belong to call signaling
    void HookDeviceMsg(const char*, const char*) override {}
    void HookKeyReceived(IAudioIo*, const char*, uint8_t) override {}
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}
    // UAppSharingIo
    void AddAppSharingApplication(uint32_t id, const char* appName, const char* description, const char* hwId,
                                  const char* icon, const char* thumbnail, bool desktop) override;
    void UpdateAppSharingApplication(uint32_t id, const char* appName, const char* description, const char* hwId,
                                     const char* icon, const char* thumbnail) override;
    void RemoveAppSharingApplication(uint32_t id) override;
    void RequestAppSharingControl(uint32_t userId) override;
    void MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t value, void* session, bool local,
                                        uint32_t kind) override;

    // IAppClientMedia
    void SetExcludeInterfaces(const char* text) override;
    void SetNoVpnAddresses(bool on) override;
    void SetCurrentUserSip(const char* sip) override;
    void SetRecordingAddress(const char* address, bool force) override;
    void SetLanguage(int row) override;
    bool NoPlatformAudio() const override;
    IVideoIo* VideoDevices() const override { return videoIo.get(); }
    IAudioIo* AudioDevices() const override { return audioIo.get(); }
    void RefreshDevices(bool clean) override;
    void SetNoPlatformAudio(bool on) override;
    void SetOptionValue(unsigned which, uint32_t value) override;
    void SetOptionFlag(bool on) override;

    // ---- for the sessions ----
    const char* Password() const { return password.c_str(); }
    MediaConnectionContext Context(uint32_t kind);
    MediaQueryContext* NewQuery(AppClientMediaSession* session, const char* src, const char* app);
    void ReleaseQuery(MediaQueryContext* query);
    void RemoveSession(AppClientMediaSession* session);
    AudioIo* Audio() const { return audioIo.get(); }
    // A user outside the service (call signaling) shares the audio manager: while it holds it, the
    // service's shutdown leaves the manager open; the last release lets the shutdown go on.
    void HoldAudio() { ++audioHolds; }
    void ReleaseAudio();
    IVideoIo* Video() const { return videoIo.get(); }
    // The least manager when it stands in (no platform to host cameras), else null.
    LeastVideoIo* LeastVideo() const { return leastVideo; }
    AppSharingIo* Sharing() const { return appSharingIo.get(); }

    // ---- what tests look at ----
    bool Listening() const { return listening; }
    bool Stopped() const { return stopping && !plugin && !audioIo && !videoIo && !appSharingIo; }
    size_t SessionCount() const;
    size_t QueryCount() const { return queries.size(); }
    const istd::list<AppClientMediaSession>& Sessions() const { return sessions; }
    SSLSocketContext* DtlsContext(int i) const { return i ? dtlsContext1.get() : dtlsContext0.get(); }

private:
    void Stop();
    MediaQueryContext* Known(void* context) const;
    void Answered(void* context);
    // To the sessions of the manager (only the context's session when it has one); a foreign
    // context reaches none.
    void SendDevice(IDeviceIo* manager, void* context, json_io& json, char* buffer, bool onlyItsSession);
    // A message naming one device ("mt", the query's "src", "device") to the session that asked.
    void SendDeviceNotice(IDeviceIo* manager, void* context, const char* mt, const char* id);
    void SendApplication(bool update, uint32_t id, const char* appName, const char* description, const char* hwId,
                         const char* icon, const char* thumbnail, bool desktop);
    void CreateAudio(AudioIo* given);

    IIoMux* iomux;
    ISocketProvider *ud, *udp, *tcp, *tls;
    std::string name, password;
    ClientMediaOptions* options;
    AppClientMedia* clientMedia;
    std::function<unsigned()> language;
    IMediaProvider* provider;
    IWebserverPlugin* plugin = nullptr;
    std::unique_ptr<SSLSocketContext> dtlsContext0, dtlsContext1;
    // the platform's audio system outlives the device on it, which the audio manager owns
    std::unique_ptr<platform_audio::IAudioSystem> audioSystem;
    std::unique_ptr<AudioIo> audioIo;
    std::unique_ptr<IVideoIo> videoIo;
    LeastVideoIo* leastVideo = nullptr;
    std::unique_ptr<AppSharingIo> MakeAppSharingIo();
    std::unique_ptr<AppSharingIo> appSharingIo;
    bool audioUsersSet = false, videoUsersSet = false, appSharingUsersSet = false;
    bool audioClosing = false, videoClosing = false, appSharingClosing = false;
    int audioHolds = 0;
    bool stopping = false;
    bool destroying = false;
    bool registered = false;
    bool listening = false;
    istd::list<AppClientMediaSession> sessions;
    std::list<std::unique_ptr<MediaQueryContext>> queries;
};
