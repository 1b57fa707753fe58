#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/appclient_media_api.h"
#include "client/app/callkit.h"
#include "client/app/client_user.h"
#include "client/app/clientconfig.h"
#include "client/app/external_apps_api.h"
#include "client/app/launcher_api.h"
#include "client/app/notifications.h"
#include "client/app/signaling_app_api.h"
#include "client/app/uappclientmain.h"
#include "client/appplatform/appproxy.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/stask.h"

class CredentialStore;
class InstanceLogFlags;
class Webserver;
class BrowserConfigWrite;
class BrowserDnsStore;

// One configured local program.
struct ExternalApp {
    uint32_t id = 0;
    std::string name;
    std::string path;
    std::optional<std::string> param;
    bool autostart = false;

    bool operator==(const ExternalApp& other) const = default;
};

// The external apps of a configuration object's array "externalApps": every element with both
// "name" and "path".
std::vector<ExternalApp> read_external_apps(json_io& json, uint16_t object);
// Adds the array "externalApps" (one object per app) to the parent object.
void write_external_apps(json_io& json, uint16_t parent, json_scratch& tmp, const std::vector<ExternalApp>& apps);
// The list as the external apps client takes it: {"externalApps":[...]}, rendered from the records.
std::string render_external_apps(const std::vector<ExternalApp>& apps);

// The certificate blocks of a PEM text, without any key that came with it.
std::string pem_certificates_only(const std::string& pem);

struct AppClientWriteConfig {};
class AppClientConnectingTimer : public ITimer {
public:
    using ITimer::ITimer;
};

// The client main object: one per program, on the event-loop thread. It owns the client
// configuration and keeps it in "config.json" of the data folder (with the complete earlier copy
// "config_.json"), keeps the external apps, and sits between the platform layer and the services:
// user of the launcher APIs, the client service and the app proxy; the core's notification and
// call-interface service; user of the signaling app.
class Browser : public ULauncherApi,
                public IInstanceLog,
                public IShutdownHandler,
                public UTask,
                public UClient,
                public USignalingApp,
                public ICallKit,
                public INotifications,
                public UNotifications,
                public UAppProxy,
                public UExternalApps,
                public UIoExecSubclass<AppClientWriteConfig>,
                public UTimerSubclass<AppClientConnectingTimer>,
                public UClientConfigItems,
                public ClientConfigUser {
public:
    // Reads the configuration of the data folder and puts it in force (log flags, platform keys).
    // dataDir empty: the client's data folder.
    Browser(IIoMux* iomux, UAppClientMain* platform, InstanceLogFlags* logFlags, std::string dataDir = std::string());
    ~Browser() override;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // The one instance while it lives, for the plain platform functions.
    static Browser* Instance();

    const char* GetAppName() const override { return "browser"; }
    const char* GetAppDomain() const override { return ""; }

    // ---- start-up ----
    // The client service: its sessions hear every configuration change, and the GET requests this
    // object answers report their end to it.
    void SetClient(IClient* client) { this->client = client; }
    void SetAppProxy(IAppProxy* proxy, const char* externalBase);
    void SetMediaService(IAppClientMedia* media);
    void SetSignalingConfig(ISignalingConfig* config);
    void SetSignalingApp(ISignalingApp* app, UCallKit* callKit, UNotifications* notifications);
    void SetAutostartSettingsApp(const char* name);
    void SetWebserver(Webserver* server) { webserver = server; }
    void SetUrls(const char* startPage, const char* clientUrl, const char* certificatePassword, const char* fixCertUrl,
                 const uint8_t* certificate, size_t length);
    // Takes the external apps client and hands it the list at once when there is one.
    void StartExternalApps(std::unique_ptr<IExternalApps> apps);
    void AddLauncherApi(ILauncherApi* api);
    void AddNotificationUser(UNotifications* user);

    // ---- configuration ----
    ClientConfigItems& Config() { return *items; }
    bool SignalingAppOn() const { return signalingApp; }
    const std::vector<ExternalApp>& ExternalApps() const { return externalApps; }
    // The list text for the external apps client; empty when there is none.
    const std::string& ExternalAppsText() const { return externalAppsText; }
    void SetExternalApp(uint32_t id, const char* name, const char* path, const char* param, bool autostart);
    void DelExternalApp(uint32_t id);
    void LocalStorageSet(const char* key, const char* value);
    std::optional<std::string> LocalStorageGet(const char* key) const;
    // Schedules a write of both files.
    void ScheduleWrite();
    // The whole file text (secrets left out) as a write would make it.
    std::string ConfigText();

    // What the writes did, for those who watch them.
    struct WriteCounts {
        unsigned configWritten = 0;
        unsigned fallbackWritten = 0;
        unsigned failed = 0;
    };
    const WriteCounts& Writes() const { return writes; }
    bool WriteRunning() const { return writeTask != nullptr; }
    bool WriteIdle() const { return !writeTask && !writePending; }

    // ---- platform entry points ----
    void RegistrationCheck();
    void Hotkey(int hotkey, const char* text);
    void PushNotificationArrived();
    const std::vector<ILauncherApi*>& LauncherApis() const { return launcherApis; }
    const std::vector<UNotifications*>& NotificationUsers() const { return notificationUsers; }
    ISignalingApp* SignalingAppApi() const { return signalingAppApi; }
    UCallKit* CallKitUser() const { return callKitUser; }
    const std::optional<std::string>& ClientWebsocketUrl() const { return clientWsUrl; }
    // The language row of a "lang" text: two-letter codes for texts below 3 characters, else
    // three-letter codes; English (6) when none matches.
    void SetLanguage(const char* lang);

    // ---- ULauncherApi ----
    void LauncherApiClosed(ILauncherApi* api) override;
    void LauncherApiDisablePowerSaving(bool active) override;
    void LauncherApiFocus(const char* app, const char* windowTitle) override;
    void LauncherApiAppWindowOpened(const char* app, const char* windowTitle) override;
    void LauncherApiResize(const char* windowTitle, int width, int height) override;
    void LauncherApiRegistrationState(bool up) override;
    void LauncherApiDialGsm(const char* number) override;
    void LauncherApiShowIfLocked(const char* key, bool show) override;
    void LauncherApiShowUnlock() override;
    void LauncherApiAddNotification(const char* key, int type, const char* title, const char* text,
                                    const char* smallIcon, const char* largeIcon, const char* sound,
                                    const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                    const char* replyTitle, const char* link, void* user) override;
    void LauncherApiRemoveNotification(const char* key) override;
    void LauncherApiSetBadgeCount(const char* key, int count, const char* text) override;
    void LauncherApiSetStatusBar(bool present, bool light, uint32_t colour) override;
    void LauncherApiCacheable(const char* address, const char* fileName) override;
    void LauncherApiSetPushPassword(const char* password) override;
    void LauncherApiSetDownloadedBuild(const char* build) override;
    void LauncherApiSoftwareUpdate() override;
    void LauncherApiNoPushAutostart(bool on) override;
    void LauncherApiClose() override;
    void LauncherApiSetLangId(const char* language) override;
    void LauncherApiSetAdminSettings(json_io& json, uint16_t adminSettings, const char* sender) override;
    void LauncherApiSetUser(const char* sip) override;
    void LauncherApiClientUrl(const char* address) override;
    void LauncherApiRccAppConnected(bool up) override;
    void LauncherApiConnInfo(bool up, bool standby, const char* current, const char* primary, const char* secondary,
                             bool master) override;

    // ---- IShutdownHandler ----
    void Shutdown() override;
    void ShutdownTimeout() override;

    // ---- UTask (the configuration writes) ----
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

    // ---- UClient ----
    UWebserverGet* ClientHttpGet(const char* path) override;
    void ClientWriteConfig(json_io& json, uint16_t parent, json_scratch& tmp) override;
    void ClientWriteConfigOptions(json_io& json, uint16_t parent) override;
    void ClientConfigMessage(json_io& json, uint16_t message,
                             std::unique_ptr<ClientConfigOrigin> origin = nullptr) override;
    void ClientSuspendLogging(bool on) override;
    void ClientFixCert() override;
    bool ClientEMailLogAvailable() override { return true; }
    void ClientEMailLog() override;
    void ClientClearLog() override;
    void ClientAutostartSettingsApp(char* buffer, size_t size) override;
    void ClientStartAutostartSettingsApp(const char* name) override;
    void ClientUnknownMessage(json_io&, uint16_t) override {}
    void ClientSessionClosed() override {}

    // ---- USignalingApp ----
    void SignalingRegistrationState(bool up) override;
    void SignalingShowIfLocked(bool show) override;

    // ---- ICallKit ----
    void UseCallKit(bool on, const char* ringtone, bool flag, int a, int b) override;
    void ReportNewIncomingCall(const char* uuid, const char* number, const char* display, const char* diverting,
                               const char* called, bool f0, bool f1, bool f2, bool f3, bool f4) override;
    void ReportOutgoingCallConnecting(const char* uuid) override;
    void ReportOutgoingCallConnected(const char* uuid) override;
    void ReportCallUpdated(const char* uuid, const char* number, const char* display, const char* diverting,
                           const char* called, bool f0, bool f1, bool f2, bool f3, bool f4) override;
    void ReportCallEnded(const char* uuid, int reason) override;
    void RequestStartCall(const char* uuid, const char* number, const char* name, bool video) override;
    void RequestEndCall(const char* uuid) override;
    void RequestSetHeldCall(const char* uuid, bool held) override;
    void RequestSetMutedCall(const char* uuid, bool muted) override;
    void RequestSetGroupCall(const char* uuid, const char* with) override;
    void RequestPlayDtmf(const char* uuid, const char* digits) override;

    // ---- INotifications / UNotifications ----
    void AddNotification(const char* key, int type, const char* title, const char* text, const char* smallIcon,
                         const char* largeIcon, const char* sound, const char* buttonTitle, const char* acceptTitle,
                         const char* rejectTitle, const char* replyTitle, const char* link,
                         UNotifications* user) override;
    void RemoveNotification(const char* key) override;
    void ShowMessage(const char*, const char*, bool) override {}
    void NotificationAction(const char* key, int action, const char* replyText) override;

    // ---- UAppProxy ----
    void AppProxyReady(IWebserverPlugin* plugin, const char* path, int32_t pathType) override;
    void AppProxyConnectionState(const char* url, bool up) override;

    // ---- UExternalApps ----
    void ExternalAppsApiClientCloseComplete(IExternalApps* apps) override;

    // ---- UIoExec, UTimer ----
    void IoExec(AppClientWriteConfig* tag, void* context) override;
    void TimerOnTimeout(AppClientConnectingTimer* timer) override;

    // ---- UClientConfigItems ----
    void ClientConfigItemRegistered(IClientConfigItem* item) override;
    void ClientConfigItemChanged(IClientConfigItem* item) override;

    // ---- item reactions (ClientConfigUser) ----
    using ClientConfigUser::ConfigItemChanged;
    void ConfigItemChanged(ClientConfigLogFlags* item) override;
    void ConfigItemChanged(ClientConfigNoHexdump* item) override;
    void ConfigItemChanged(ClientConfigOrientationAdaptationOff* item) override;
    void ConfigItemChanged(ClientConfigDisplayOnIfCharging* item) override;
    void ConfigItemChanged(ClientConfigRingInHeadset* item) override;
    void ConfigItemChanged(ClientConfigActiveAfterClose* item) override;
    void ConfigItemChanged(ClientConfigNoVpnAddresses* item) override;
    void ConfigItemChanged(ClientConfigShowDesktopNotifications* item) override;
    void ConfigItemChanged(ClientConfigAutostart* item) override;
    void ConfigItemChanged(ClientConfigDocking* item) override;
    void ConfigItemChanged(ClientConfigAutoOffline* item) override;
    void ConfigItemChanged(ClientConfigHotkeyDial* item) override;
    void ConfigItemChanged(ClientConfigHotkeyAccept* item) override;
    void ConfigItemChanged(ClientConfigHotkeyReject* item) override;
    void ConfigItemChanged(ClientConfigHotkeyAppLink0* item) override;
    void ConfigItemChanged(ClientConfigHotkeyAppLink1* item) override;
    void ConfigItemChanged(ClientConfigHotkeyAppLink2* item) override;
    void ConfigItemChanged(ClientConfigRecordingUrl* item) override;
    void ConfigItemChanged(ClientConfigIsRecordingByDefaultOn* item) override;
    void ConfigItemChanged(ClientConfigRecordExternalOnly* item) override;
    void ConfigItemChanged(ClientConfigHideFromNativeCallList* item) override;

private:
    void ReadConfig();
    bool ReadConfigFile(const std::string& name);
    void ReadSignalingSwitch(json_io& json, uint16_t object);
    void ApplyLogFlags();
    void SendRecordingParameters();
    void RebuildExternalApps();
    void StartWrite(bool fallback);
    void WriteEnded(bool ok);
    void AnswerChecks();
    void CheckShutdownComplete();

    IIoMux* const iomux;
    UAppClientMain* const platform;
    InstanceLogFlags* const logFlagRegistry;
    const std::string dataDir;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<BrowserDnsStore> dnsStore;
    STaskContext workers;

    // The text last read from the configuration file and its tree (item 0 the root object).
    std::string configText;
    std::unique_ptr<json_io> configJson;
    uint16_t configRoot = JSON_ID_NONE;
    std::unique_ptr<ClientConfigItems> items;
    bool signalingApp = true;

    std::vector<ExternalApp> externalApps;
    std::string externalAppsText;
    std::unique_ptr<IExternalApps> externalAppsClient;

    std::vector<ILauncherApi*> launcherApis;
    std::vector<UNotifications*> notificationUsers;

    IClient* client = nullptr;
    // The session message behind the pending configuration write, if one was.
    std::unique_ptr<ClientConfigOrigin> pendingOrigin;
    IAppProxy* appProxy = nullptr;
    std::string appProxyBase;
    IAppClientMedia* media = nullptr;
    ISignalingConfig* signalingConfig = nullptr;
    ISignalingApp* signalingAppApi = nullptr;
    UCallKit* callKitUser = nullptr;
    Webserver* webserver = nullptr;

    std::string startPage, clientUrl, certificatePassword, fixCertUrl, certificate, autostartSettingsApp;

    std::optional<std::string> clientWsUrl;
    bool connected = false;
    unsigned unansweredChecks = 0;
    AppClientConnectingTimer connectingTimer;

    std::unique_ptr<BrowserConfigWrite> writeTask;
    bool writingFallback = false;
    bool writePending = false;
    bool changedDuringWrite = false;
    bool fallbackWritten = false;
    bool shuttingDown = false;
    bool registered = false;
    WriteCounts writes;
};

// The language row in force (English until the launcher API tells otherwise).
unsigned client_language();
