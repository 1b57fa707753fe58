#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "client/appplatform/app_websocket.h"
#include "client/audio/ios_ringer.h"
#include "client/audio/ringer_io.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/webserver/webserver_plugin.h"
#include "platform/audio/sound_files.h"
#include "platform/audio/sound_player.h"

namespace platform_audio {
class PulseAudioSystem;
}
class AppClientRinger;
class AppClientRingerSession;
struct AppStartInfo;
class ISocketProvider;
class LocalStorage;

// What the platform ringer is made of: the sound server it plays on, the folders of its sounds
// (their list texts are made from them at start), the alert sound, where ringing is reported
// (none: the program's platform audio device) and where the choices are stored (none: the client's
// local storage).
struct RingerPlatformSetup {
    std::string server; // "" for the sound server libpulse finds itself
    platform_audio::SoundFolders folders;
    std::string alertFile = platform_audio::kThemeBell;
    ios_ringer::RingingReport report;
    LocalStorage* storage = nullptr;
};

// Ringing modes of "mode".
enum RingerMode : int {
    RINGER_MODE_AUDIO_ONLY = 0,
    RINGER_MODE_ALLOW_VIBRATE = 1,
    RINGER_MODE_ONLY_BASE_STATION = 2,
    RINGER_MODE_WITH_BASE_STATION = 3,
};
// An absent or unknown name is 0.
int ringer_mode(const char* name);

class IAppClientRinger {
public:
    virtual void RefreshDevices(bool cleanRemote) = 0;

protected:
    ~IAppClientRinger() = default;
};

// Remote media services: a remote client's devices stand in for the local ones while connected.
class URemoteServices {
public:
    virtual void ClientConnected() = 0;
    virtual void ClientDisconnected() = 0;
    virtual void ServerConnected() {}
    virtual void ServerDisconnected() {}

protected:
    ~URemoteServices() = default;
};

// What a session asked a query with; the device manager hands it back with every result of the
// query. It lives until the query it was asked with has been answered, also when the session
// has replaced it or has gone.
struct RingerQuerySource {
    enum Kind { DEVICES, RINGTONES, NOTIFICATION_TONES };
    Kind kind;
    AppClientRingerSession* session; // none once the session has gone
    std::optional<std::string> src;
    std::optional<std::string> app;
    unsigned unanswered = 0;
    bool inUse = true; // still the session's record
};

// One web application's connection on "/ringer": its requests go to the device manager, which
// answers through the service.
class AppClientRingerSession : public AppWebsocket, public istd::listElement<AppClientRingerSession> {
public:
    AppClientRingerSession(AppClientRinger* service, IWebserverPlugin* plugin, RingerIo* ringerIo);
    ~AppClientRingerSession() override;

    // AppWebsocket
    const char* AppWebsocketPassword() override;
    bool AppWebsocketConnectComplete(json_io&, uint16_t) override { return true; }
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override;
    void AppWebsocketSendResult() override {}
    void AppWebsocketClosed() override;

    RingerIo* Manager() const { return ringerIo; }
    bool Closed() const { return closed; }

private:
    // The record of a query: kept when its "src" is the message's, else a new one.
    RingerQuerySource* Source(RingerQuerySource*& slot, RingerQuerySource::Kind kind, const char* src, const char* app);

    AppClientRinger* service;
    RingerIo* ringerIo;
    bool closed = false;
    RingerQuerySource* devices = nullptr;
    RingerQuerySource* ringtones = nullptr;
    RingerQuerySource* notificationTones = nullptr;
};

// The ringer service on "/ringer": lists ringer devices and ringtones to web applications, keeps
// their choices and rings, through the ringer device manager over the platform ringer.
class AppClientRinger : public UWebserverPlugin,
                        public IShutdownHandler,
                        public IInstanceLog,
                        public IAppClientRinger,
                        public URingerIo,
                        public UDeviceIo,
                        public URingtone,
                        public URemoteServices {
public:
    // setup: the platform ringer's; noPlatformAudio: the media devices are a remote client's (no
    // platform ringer, queries answered from the remote devices alone; ringing requests are dropped).
    AppClientRinger(IIoMux* iomux, ISocketProvider* udProvider, IWebserverPluginProvider* pluginProvider,
                    const AppStartInfo& info, const RingerPlatformSetup& setup, bool noPlatformAudio);
    ~AppClientRinger() override;
    AppClientRinger(const AppClientRinger&) = delete;
    AppClientRinger& operator=(const AppClientRinger&) = delete;

    const char* GetAppName() const override { return name.c_str(); }
    const char* GetAppDomain() const override { return domain.c_str(); }

    // The device manager as other services use it (signaling): it stays valid as long as this
    // service, and does nothing once the manager has closed.
    IRingerIo* SharedDevice() { return &shared; }
    RingerIo* Manager() const { return ringerIo.get(); }
    ios_ringer* Platform() const { return platformRinger.get(); }
    platform_audio::SoundPlayer* Player() const { return player.get(); }
    size_t SessionCount() const;
    size_t SourceCount() const { return sources.size(); }
    // The webserver has registered the websocket path.
    bool Listening() const { return listening; }
    bool Stopped() const { return stopping && !plugin && !ringerIo; }

    // UWebserverPlugin
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                         const char* registeredPathForRequest, uint64_t dataSize) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                              const char* registeredPathForRequest, const char* host) override;
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;
    void WebserverPluginPathRegistered(IWebserverPlugin*, const char*, int32_t pathType) override {
        listening = listening || pathType == 1;
    }
    // IShutdownHandler
    void Shutdown() override;
    void ShutdownTimeout() override;
    // IAppClientRinger
    void RefreshDevices(bool cleanRemote) override;
    // URingerIo
    void CloseRingerIoComplete(RingerIo* ringerIo) override;
    const char* RingerIoContextApp(void* context) override;
    // UDeviceIo
    void MediaIoDeviceAdded(IDeviceIo* manager, void* source, const char* id, uint32_t type, uint32_t capabilities,
                            const char* name, bool selected) override;
    void MediaIoDeviceRemoved(IDeviceIo* manager, void* source, const char* id) override;
    void MediaIoQueryDevicesResult(IDeviceIo* manager, void* source) override;
    // URingtone
    void RingerIoRingtoneAdded(IRingerIo* manager, void* source, const char* id, const char* title,
                               bool selected) override;
    void RingerIoRingtoneRemoved(IRingerIo* manager, void* source, const char* id, const char* title) override;
    void RingerIoQueryRingtonesResult(IRingerIo* manager, void* source) override;
    void RingerIoNotificationToneAdded(IRingerIo*, void*, const char*, const char*) override {}
    void RingerIoNotificationToneRemoved(IRingerIo*, void*, const char*) override {}
    void RingerIoQueryNotificationTonesResult(IRingerIo* manager, void* source) override;
    // URemoteServices
    void ClientConnected() override { remoteClientConnected = true; }
    void ClientDisconnected() override;

    // ---- for the sessions ----
    const char* Password() const { return password.c_str(); }
    // The manager that rings for sessions: none while devices are remote (no remote manager).
    RingerIo* RingingManager() const { return remoteDevices ? nullptr : ringerIo.get(); }
    RingerQuerySource* NewSource(RingerQuerySource::Kind kind, AppClientRingerSession* session, const char* src,
                                 const char* app);
    // The session no longer uses the record (replaced, or the session goes).
    void ReleaseSource(RingerQuerySource* record);
    void RemoveSession(AppClientRingerSession* session);

private:
    // Forwards to the manager while it exists.
    class SharedRingerIo : public IRingerIo {
    public:
        explicit SharedRingerIo(AppClientRinger* owner) : owner(owner) {}
        void AddDeviceUser(UDeviceIo* user) override;
        void RemoveDeviceUser(UDeviceIo* user) override;
        void AddSelectUser(USelectDeviceIo* user) override;
        void RemoveSelectUser(USelectDeviceIo* user) override;
        void QueryDevices(void* source) override;
        void StartDevice(void* user, void* owner, const char* id, int kind) override;
        void StopDevice(void* user, const char* id) override;
        const char* GetDeviceIo(const char* app) override;
        int GetDeviceIoType(const char* id) override;
        void SelectDevice(const char* app, const char* id) override;
        void ChangeDevice(const char* app, const char* id) override;
        void StartRinging(const char* id, int mode, const char* ringtone) override;
        void StopRinging(const char* id) override;
        const char* GetRingtone(const char* app) override;
        void PlayNotificationTone(const char* id, int mode, const char* tone) override;

    private:
        AppClientRinger* owner;
    };

    void Stop();
    // The record behind a source of this service's, or none (no source, or another user's query).
    RingerQuerySource* Known(void* source) const;
    bool Foreign(void* source) const { return source && !Known(source); }
    void Answered(void* source);
    // Writes the message and sends it to every session bound to the manager, or only to `only`.
    void Send(IDeviceIo* manager, json_io& json, char* buffer, size_t size, AppClientRingerSession* only);
    // A query's closing message, to every session of the manager; the query is answered.
    void SendQueryResult(IDeviceIo* manager, void* source, const char* mt);

    IIoMux* iomux;
    std::string name, domain, password;
    IWebserverPlugin* plugin = nullptr;
    std::unique_ptr<platform_audio::PulseAudioSystem> audioSystem;
    std::unique_ptr<platform_audio::SoundPlayer> player;
    std::unique_ptr<ios_ringer> platformRinger;
    std::unique_ptr<RingerIo> ringerIo;
    bool remoteDevices;
    istd::list<AppClientRingerSession> sessions;
    std::list<std::unique_ptr<RingerQuerySource>> sources;
    SharedRingerIo shared{this};
    bool stopping = false;
    bool ringerIoInitialized = false;
    bool ringerIoClosing = false;
    bool remoteClientConnected = false;
    bool registered = false;
    bool listening = false;
};
