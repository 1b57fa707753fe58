#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/appplatform/app_updates.h"
#include "client/appplatform/appservice/appservice.h"
#include "client/appplatform/json_api.h"
#include "client/audio/device_io.h"
#include "client/core/istd_list.h"
#include "client/media/media.h"
#include "client/signaling/keys_session.h"
#include "client/signaling/signaling_call_messages.h"
#include "client/signaling/signaling_hook_keys.h"
#include "client/signaling/signaling_rcc_provider.h"
#include "client/video/video_io.h"
#include "client/webserver/webserver_plugin.h"

class IAppWebsocketClientProvider;
class IWebserverPluginProvider;
class Signaling;
class SignalingCall;
class IRTPTP;
class SignalingClient;
class SignalingRegistration;
class SignalingRTPTP;
class SignalingSession;
class SignalingService;
class URTPTP;
class json_io;

// The instance log bit that traces every PBX message (secrets masked).
constexpr uint64_t SIGNALING_LOG_MESSAGES = 0x8;
// The release text of the registration's version, with its trailing blank.
constexpr const char* SIGNALING_RELEASE = "sr6 ";

// The settings of every media session of the client: created once by start-up, shared by the
// signaling service, calls and the media test. Texts are owned copies; none is nullopt.
struct MediaParameters {
    ISocketProvider* udpProvider = nullptr;
    ISocketProvider* tcpProvider = nullptr;
    ISocketProvider* tlsProvider = nullptr;
    SSLSocketContext* socketContext = nullptr;
    uint16_t audioPortMin = 50000, audioPortMax = 50099;
    uint16_t videoPortMin = 50100, videoPortMax = 50199;
    std::optional<std::string> stun, turn, turnUsr, turnPwd;
    uint32_t passedInteger = 0; // handed unchanged to the media session
    bool stunSlow = false;
    bool turnOnly = false;
    bool iceNoHost = false;
    uint32_t dropMediaTx = 0, dropMediaRx = 0;
    std::optional<std::string> pbxHost;
    bool noVpnAddresses = false;
    std::optional<std::string> presenceSip;
    std::optional<std::string> recordingUrl;
    bool recordingByDefault = false;
    bool recordExternalOnly = false;
    std::optional<std::string> recordingUser, recordingPassword;
    std::optional<std::string> recordingName; // a part of the recording's file name
    bool recordRtpStream = false;             // "--record-rtp-stream": audio offers one coder only
    bool passedFlag = false;                  // handed unchanged to the media session
    std::optional<std::string> excludeInterfaces;
    bool testCloseRegistration = false;
};

// The further parties of a reported call, as shown texts.
struct SignalingReportedParties {
    const char* diverting = nullptr;
    const char* called = nullptr;
    const char* transferring = nullptr;
};

// The user of the signaling object (the signaling app). Operations it need not answer default to
// nothing.
class USignaling {
public:
    virtual void SignalingStopped(Signaling* signaling) { (void)signaling; }
    virtual void ClientState(bool up, bool localInit) { (void)up, (void)localInit; }
    virtual void SaveCredentials(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                                 const char* pwd, const char* domain, const char* appdomain, unsigned timeout) {
        (void)url, (void)sec, (void)phys, (void)app, (void)usr, (void)pwd, (void)domain, (void)appdomain, (void)timeout;
    }
    virtual void SaveRegistration(const char* hw, const char* phys, unsigned timeout) {
        (void)hw, (void)phys, (void)timeout;
    }
    virtual void RegistrationState(bool up) { (void)up; }
    virtual void UserSession(bool opened) { (void)opened; }
    virtual void DndChanged(bool on) { (void)on; }
    virtual bool RemoteClientConnected() { return false; }
    virtual bool RemoteServerConnected() { return false; }
    virtual void SoftphoneAppWindowTitle(const char* title) { (void)title; }
    virtual bool HasCredentials() { return false; }
    // Asks the web client to wake its phone (the launcher's "Wake"); the signaling object never asks.
    virtual void Wake() {}
    virtual void RingtoneChanged(const char* ringtone) { (void)ringtone; }
    // Calls, each named by its conference id text. Numbers come without their prefix (its length
    // given), SIP names with the PBX domain.
    virtual void ReportCallEnded(const char* uuid, int reason, bool reconnect, const char* reconnectUuid) {
        (void)uuid, (void)reason, (void)reconnect, (void)reconnectUuid;
    }
    // parties: who diverted the call, who was called first and where a transfer goes (each
    // shown as its display name, else SIP name, else number; none when unknown).
    virtual void ReportNewIncomingCall(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                                       const char* name, const SignalingReportedParties& parties, bool video,
                                       bool reconnect, bool alerting) {
        (void)uuid, (void)number, (void)prefixLength, (void)sip, (void)name, (void)parties, (void)video,
            (void)reconnect, (void)alerting;
    }
    virtual void ReportNameIdentification(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                                          const char* name, const SignalingReportedParties& parties, bool video,
                                          bool reconnect, bool alerting) {
        (void)uuid, (void)number, (void)prefixLength, (void)sip, (void)name, (void)parties, (void)video,
            (void)reconnect, (void)alerting;
    }
    virtual void ReportOutgoingCallAlerting(const char* uuid, const char* name, const char* sip, const char* number,
                                            size_t prefixLength, bool reconnect) {
        (void)uuid, (void)name, (void)sip, (void)number, (void)prefixLength, (void)reconnect;
    }
    virtual void ReportCallConnected(const char* uuid, bool connected) { (void)uuid, (void)connected; }
    virtual void ReportMissedCall(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                                  const char* name, int reason) {
        (void)uuid, (void)number, (void)prefixLength, (void)sip, (void)name, (void)reason;
    }
    // The user answers through its phone action, which starts the call again.
    virtual void RequestStartCall(const char* uuid, const char* number, const char* name, bool video, bool complete) {
        (void)uuid, (void)number, (void)name, (void)video, (void)complete;
    }
    virtual void RequestStartRinging(const char* uuid) { (void)uuid; }
    virtual void ReportCallHold(const char* uuid) { (void)uuid; }
    virtual void ReportCallRetrieve(const char* uuid) { (void)uuid; }
    // A directory lookup of a number with the registration's dial plan; the answer comes back as
    // a lookup result for the call with that number.
    virtual void LookUp(const char* src, const char* number, const char* prefixIntl, const char* prefixNtl,
                        const char* prefixExt, const char* country, const char* area, const char* subscriber) {
        (void)src, (void)number, (void)prefixIntl, (void)prefixNtl, (void)prefixExt, (void)country, (void)area,
            (void)subscriber;
    }
    virtual void SendEvent(uint32_t code, const char* text, const char* source) {
        (void)code, (void)text, (void)source;
    }

    // The softphone's window comes to the front (the signaling app knows it).
    virtual void BringWindowToForeground() {}

protected:
    ~USignaling() = default;
};

// A reader of PBX messages named by their "src", and a sender through the signaling client.
class SignalingClientMonitor : public istd::listElement<SignalingClientMonitor> {
public:
    SignalingClientMonitor(Signaling* signaling, const char* name) : signaling(signaling), name(name) {}
    ~SignalingClientMonitor() override;

    virtual void ClientState(bool up) = 0;
    virtual void ClientMessage(json_io& json, uint16_t root, const char* mt, const char* src) = 0;

    // Sends through the signaling object's client ("api" and "src" appended), written sized to its
    // content; dropped while no connected client exists, and whole when it cannot be written.
    void MessageSend(json_io& json);

    const char* Name() const { return name.c_str(); }

protected:
    Signaling* signaling;
    std::string name;
};

// Learns registration state and calls (remote call control, RTP test points).
class SignalingRegistrationMonitor : public istd::listElement<SignalingRegistrationMonitor> {
public:
    explicit SignalingRegistrationMonitor(int callClass = 0) : callClass(callClass) {}
    virtual void RegistrationState(bool up) = 0;
    // A call message for a call without a call object.
    virtual void CallMessage(const char* type, json_io& json, uint16_t root) { (void)type, (void)json, (void)root; }
    // A new call of this monitor's call class.
    virtual void CallAdded(SignalingCall* call) { (void)call; }
    int CallClass() const { return callClass; }

private:
    int callClass;
};

// The operations by which the signaling app, the web sessions and the native layer drive the
// signaling object.
class ISignaling {
public:
    virtual ~ISignaling() = default;
    virtual void SetClient(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                           const char* pwd, const char* domain, const char* appdomain, unsigned timeout,
                           bool localInit) = 0;
    virtual void CloseClient() = 0;
    virtual void SetRegistration(const char* hw, const char* phys, unsigned timeout) = 0;
    virtual void Reconnect() = 0;
    virtual void SetExcludeInterfaces(const char* text) = 0;
    virtual void SetNoVpnAddresses(bool on) = 0;
    virtual void SetPresenceSip(const char* text) = 0;
    virtual void SetRecordingParameters(const char* url, bool fromPbx, bool force, bool byDefault, bool forceByDefault,
                                        bool externalOnly, bool forceExternalOnly) = 0;
    // The IPv4 and IPv6 RTP test points: made on first use, a sip of none removes the test point's
    // call (and the test point itself when no listener is given). The test point, or none.
    virtual IRTPTP* SetRTPTP4(URTPTP* listener, const char* sip, unsigned timeout) = 0;
    virtual IRTPTP* SetRTPTP6(URTPTP* listener, const char* sip, unsigned timeout) = 0;
    virtual void SetSignalingUser(USignaling* user) = 0;
    virtual void SetDataPath(const char* path) = 0;
    virtual unsigned NumberOfCalls() = 0;
    // The call of the conference id (its text) rings.
    virtual void StartRinging(const char* confId) = 0;

    // ---- Call actions of the native call interface and the signaling app ----
    // Every action but PhoneDialNumber names its call by its conference id text.
    virtual void PhoneStartCallAction(const char* uuid, const char* number, const char* name, bool video,
                                      bool complete) = 0;
    virtual void PhoneAnswerCallAction(const char* uuid) = 0;
    virtual void PhoneEndCallAction(const char* uuid, int error) = 0;
    virtual void PhoneDialNumber(const char* number, const char* sip, const char* name, int videoMode, bool complete,
                                 bool addPrefix) = 0;
    virtual void PhoneHoldCallAction(const char* uuid) = 0;
    virtual void PhoneRetrieveCallAction(const char* uuid) = 0;
    virtual void PhoneSetMutedCallAction(const char* uuid, bool muted) = 0;
    virtual void PhoneAudioRouteChanged(const char* uuid, const char* deviceId) = 0;
    virtual void PhonePlayDtmfCallAction(const char* uuid, const char* digits) = 0;
    virtual void PhoneStartRinging(const char* uuid) = 0;
    virtual void PhoneCheckIncomingCall(const char* uuid) = 0;
    // A directory answer ("LookupInfo" message at msg) for the call whose conference id is src,
    // else the first call whose number is src.
    virtual void LookupInfo(const char* src, json_io& json, uint16_t msg) = 0;
};

// The call options read from local storage each time the registration comes up.
struct SignalingCallOptions {
    int callWaiting = 0; // 0 off, 1 on, 2 silent
    bool onhookTransfer = false;
    bool dndRejectCall = false;
    bool clir = false;
    int autoHangup = 1; // 1, 2 all calls, 3 connected calls
    // From local storage as the signaling object reads them.
    static SignalingCallOptions Read();
};

// What calls share through the signaling object: the hook-device state, the device moved to
// while calls ran, the video options and the last dialled party.
struct SignalingCallShared {
    int hookDeviceState = 0; // 1 waiting, 2 acquired or not needed, 3 denied, 4 not found
    std::optional<std::string> changedAudioDevice;
    bool startVideo = false;
    bool doNotStartCamera = false;
    SignalingParty lastDialled;
};

// The update kinds (topics) of the signaling object.
enum SignalingUpdateKind : uint32_t {
    SIGNALING_UPDATE_CLIENT = 0,
    SIGNALING_UPDATE_REGISTRATION = 1,
    SIGNALING_UPDATE_RTPTP4 = 2,
    SIGNALING_UPDATE_RTPTP6 = 3,
    SIGNALING_UPDATE_KINDS = 4,
};

// The signaling service's one app instance: owns the PBX connection and the registration, serves
// "/signaling" and "/keys", distributes updates to the web sessions and tells its user.
class Signaling : public ISignaling,
                  public SignalingRcc,
                  public AppInstance,
                  public UWebserverPlugin,
                  public AppUpdates,
                  public USelectDeviceIo,
                  public UHookDevice {
public:
    Signaling(IIoMux* iomux, USignaling* user, SignalingService* service, AppStartInfo& info);
    ~Signaling() override;

    // AppInstance
    void Stop() override;

    // ISignaling
    void SetClient(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                   const char* pwd, const char* domain, const char* appdomain, unsigned timeout,
                   bool localInit) override;
    void CloseClient() override;
    void SetRegistration(const char* hw, const char* phys, unsigned timeout) override;
    void Reconnect() override;
    void SetExcludeInterfaces(const char* text) override;
    void SetNoVpnAddresses(bool on) override;
    void SetPresenceSip(const char* text) override;
    void SetRecordingParameters(const char* url, bool fromPbx, bool force, bool byDefault, bool forceByDefault,
                                bool externalOnly, bool forceExternalOnly) override;
    IRTPTP* SetRTPTP4(URTPTP* listener, const char* sip, unsigned timeout) override;
    IRTPTP* SetRTPTP6(URTPTP* listener, const char* sip, unsigned timeout) override;
    // The test point of that kind (SIGNALING_UPDATE_RTPTP4 or 6), or none.
    SignalingRTPTP* RTPTP(SignalingUpdateKind kind) const;
    void SetSignalingUser(USignaling* user) override;
    void SetDataPath(const char* path) override;
    unsigned NumberOfCalls() override;
    void StartRinging(const char* confId) override;

    // ---- Call actions (signaling_phone.cpp) ----
    void PhoneStartCallAction(const char* uuid, const char* number, const char* name, bool video,
                              bool complete) override;
    void PhoneAnswerCallAction(const char* uuid) override;
    void PhoneEndCallAction(const char* uuid, int error) override;
    void PhoneDialNumber(const char* number, const char* sip, const char* name, int videoMode, bool complete,
                         bool addPrefix) override;
    void PhoneHoldCallAction(const char* uuid) override;
    void PhoneRetrieveCallAction(const char* uuid) override;
    void PhoneSetMutedCallAction(const char* uuid, bool muted) override;
    void PhoneAudioRouteChanged(const char* uuid, const char* deviceId) override;
    void PhonePlayDtmfCallAction(const char* uuid, const char* digits) override;
    void PhoneStartRinging(const char* uuid) override;
    void PhoneCheckIncomingCall(const char* uuid) override;
    void LookupInfo(const char* src, json_io& json, uint16_t msg) override;
    // The call of the registration with that conference id, or none.
    SignalingCall* FindCallByUuid(const char* uuid) const;
    // Text helpers of 1024-byte buffers: the text without a trailing "@" and the own domain, and
    // a SIP name with "@" and the own domain added when it has none. Both return text itself when
    // nothing changes or the result would not fit.
    static constexpr size_t PHONE_TEXT_SIZE = 1024;
    const char* StripOwnDomain(const char* text, char* buffer) const;
    const char* AddOwnDomain(const char* sip, char* buffer) const;

    // UWebserverPlugin
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                         const char* registeredPathForRequest, uint64_t dataSize) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                              const char* registeredPathForRequest, const char* host) override;
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;
    void WebserverPluginPathRegistered(IWebserverPlugin* plugin, const char* path, int32_t pathType) override;
    // Websocket paths the webserver has registered ("/signaling" and "/keys": 2).
    unsigned WebsocketPathsRegistered() const { return websocketPaths; }

    // Registration monitors (SignalingRcc)
    SignalingRegistration* GetRegistration() const override { return registration; }
    void AddRegistrationMonitor(SignalingRegistrationMonitor* monitor) override;
    void RemoveRegistrationMonitor(SignalingRegistrationMonitor* monitor) override;
    void MonitorSync(SignalingRegistrationMonitor* monitor) override;
    Signaling* RccSignaling() override { return this; }
    // The JSON APIs of the "/signaling" sessions: remote call control.
    JsonApiContext* JsonApis() { return &jsonApis; }

    // The device managers: the remote set while the user reports a remote client.
    IAudioIo* AudioIo() override;
    IRingerIo* RingerIo() override;
    IVideoIo* VideoIo() override;
    IMediaProvider* MediaProvider() override;

    // USelectDeviceIo (signaling_devices.cpp): only choices for the registration's hardware id count.
    void SelectAudioDevice(IAudioIo* deviceIo, const char* app, const char* deviceId, int type) override;
    void SelectVideoDevice(const char* app, const char* deviceId) override;
    void SelectRingerDevice(IRingerIo* deviceIo, const char* app, const char* deviceId) override;
    void SelectRingtone(IRingerIo* deviceIo, const char* app, const char* ringtoneId) override;
    void AudioDeviceList(IAudioIo* deviceIo) override;
    void VideoDeviceList(IVideoIo* deviceIo) override;
    void RingerDeviceList(IRingerIo* deviceIo) override;
    void RingtoneList(IRingerIo* deviceIo) override;
    void ChangeVideoDevice(const char* app, const char* deviceId) override;
    void ChangeAudioDevice(IAudioIo* deviceIo, const char* app, const char* deviceId, int type) override;
    void StartHookDevice(const char* deviceId, uint8_t key, uint8_t callId, const char* number,
                         const char* name) override;
    void AudioDeviceRemoved(const char* deviceId) override;
    void VideoDeviceRemoved(const char* deviceId) override;
    void RingerDeviceRemoved(const char* deviceId) override;
    void AudioRouteChanged(const char* deviceId) override;
    // UHookDevice (signaling_devices.cpp; the keys go to HookKeys)
    void HookDeviceMsg(const char* deviceId, const char* msg) override;
    void HookKeyReceived(IAudioIo* deviceIo, const char* deviceId, uint8_t key) override;
    void AudioDeviceDelayed(const char* deviceIn, const char* deviceOut) override;
    void AudioDeviceOpened(const char* deviceIn, const char* deviceOut) override;
    // A key of a hook device or of the keys session (signaling_hook_keys.cpp).
    void HookKeys(IAudioIo* deviceIo, const char* deviceId, uint8_t key);

    // Ringing of a call (signaling_devices.cpp): the ringer device and ringtone chosen for the
    // hardware id; the call keeps both while it rings.
    void StartRinging(SignalingCall* call);
    void StopRinging(SignalingCall* call);
    // The devices chosen for the hardware id (none when unset).
    const char* AudioDevice() const { return audioDevice ? audioDevice->c_str() : nullptr; }
    const char* VideoDevice() const { return videoDevice ? videoDevice->c_str() : nullptr; }
    const char* RingerDevice() const { return ringerDevice ? ringerDevice->c_str() : nullptr; }
    const char* Ringtone() const { return ringtone ? ringtone->c_str() : nullptr; }
    // The last call has gone: the device moved to while calls ran is forgotten and the selected
    // audio device takes the hook again.
    void ForgetChangedAudioDevice();
    // A message of the signaling object to every UI session: {"mt": mt, name: text...}; members
    // without text are left out.
    void SessionsMessage(const char* mt, std::initializer_list<std::pair<const char*, const char*>> members);

    // ---- For the client, the registration and the sessions ----
    SignalingClient* Client() const { return client; }
    // A replaced or closed client waits for its connection's close; a stopping signaling object
    // waits for it, so that no connection outlives the event loop.
    void ClientDraining(SignalingClient* c) { draining.push_back(c); }
    void ClientDrained(SignalingClient* c);
    void SetClientObject(SignalingClient* c) { client = c; }
    void SetRegistrationObject(SignalingRegistration* r) { registration = r; }
    USignaling* User() const { return user; }
    MediaParameters* Parameters() const;
    SignalingService* Service() const { return service; }
    IIoMux* Iomux() const { return iomux; }

    // From the client: connection state and the credentials to save.
    // downReason ("lost", "login", "connect") goes with "ClientDown" to the pages.
    void ClientState(bool up, bool localInit, const char* downReason = nullptr);
    void SaveCredentials(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                         const char* pwd, const char* domain, const char* appdomain, unsigned timeout);
    // From the registration (also CloseClient).
    void RegistrationState(bool up);
    void DndChanged(bool on);
    void SetRegisterResult(const char* addr, bool recording);
    // A call message of a call without a call object.
    void CallMessageToMonitors(const char* type, json_io& json, uint16_t root);
    // A new call for the registration monitors of its class (except the one that started it).
    void CallAdded(SignalingCall* call, SignalingRegistrationMonitor* except);
    SignalingCallShared& CallShared() { return callShared; }
    // An accepted incoming call ends the media test's device tests.
    void CloseTestDevices();
    // Call objects alive: a stopping signaling object waits until the last has closed its media.
    void CallCreated() { ++liveCalls; }
    void CallDestroyed();
    unsigned LiveCalls() const { return liveCalls; }

    // Posts an update of kind while UI sessions exist.
    void PostUpdate(SignalingUpdateKind kind, const char* mt, const char* info = nullptr);
    AppUpdatesTopic* Topic(SignalingUpdateKind kind) { return &topics[kind]; }

    istd::list<SignalingClientMonitor>& ClientMonitors() { return clientMonitors; }
    unsigned SessionCount() const { return sessionCount; }
    void SessionConnected(SignalingSession* session);
    void SessionClosed(SignalingSession* session);

    // The device tests of the sessions: one device of each kind, kept until the last session goes.
    void TestAudioDevice(SignalingSession* session, const char* id);
    void TestRingerDevice(const char* id);
    void TestVideoDevice(SignalingSession* session, const char* id);
    const char* AudioTestDevice() const { return audioTest ? audioTest->c_str() : nullptr; }
    const char* RingerTestDevice() const { return ringerTest ? ringerTest->c_str() : nullptr; }
    const char* VideoTestDevice() const { return videoTest ? videoTest->c_str() : nullptr; }

    const char* Addr() const { return addr ? addr->c_str() : nullptr; }
    bool PbxRecording() const { return pbxRecording; }
    bool Dnd() const { return dnd; }
    const SignalingCallOptions& CallOptions() const { return callOptions; }
    // Remote call control sets the options it is given.
    SignalingCallOptions& MutableCallOptions() { return callOptions; }
    // The domain of the saved credentials (none before any).
    const char* SavedDomain() const { return savedDomain ? savedDomain->c_str() : nullptr; }
    const char* SavedPhys() const { return savedPhys ? savedPhys->c_str() : nullptr; }
    const std::optional<std::string>& DataPath() const { return dataPath; }

    // ---- Keys ----
    SignalingHookKeys& HookKeyHandler() { return hookKeys; }
    // The origins whose pages may use "/keys": the webserver's own.
    WebserverOrigins KeysOrigins() const;
    // The host name start-up serves the web pages under (besides the loopback names).
    void SetWebserverHost(const char* host) { webserverHost = host ? host : ""; }
    // A "/keys" session's websocket has closed: the session goes.
    void KeysSessionClosed(KeysSession* session);
    size_t KeysSessionCount() const { return keysSessions.size(); }

private:
    void StopStep();
    void StopAudioTest();
    void StopRingerTest();
    void StopVideoTest();

    IIoMux* iomux;
    USignaling* user;
    SignalingService* service;
    IWebserverPlugin* signalingPlugin = nullptr;
    IWebserverPlugin* keysPlugin = nullptr;
    std::string startText;
    SignalingClient* client = nullptr;
    std::vector<SignalingClient*> draining;
    SignalingRegistration* registration = nullptr;
    istd::list<SignalingClientMonitor> clientMonitors;
    istd::list<SignalingRegistrationMonitor> registrationMonitors;
    JsonApiContext jsonApis;
    AppUpdatesTopic topics[SIGNALING_UPDATE_KINDS];
    std::optional<std::string> savedUrl, savedSec, savedPhys, savedApp, savedUsr, savedPwd, savedDomain, savedAppdomain;
    std::optional<std::string> addr;
    std::optional<std::string> dataPath;
    bool pbxRecording = false;
    bool dnd = false;
    bool localInit = false;
    bool recordingUrlSetByUi = false;
    SignalingCallOptions callOptions;
    SignalingCallShared callShared;
    unsigned liveCalls = 0;
    // The IPv4 and IPv6 RTP test points.
    std::unique_ptr<SignalingRTPTP> rtptp4, rtptp6;
    std::optional<std::string> audioTest, ringerTest, videoTest;
    // ---- Devices (fields) ----
    std::optional<std::string> audioDevice, videoDevice, ringerDevice, ringtone;
    void* audioTestOwner = nullptr;
    void* videoTestOwner = nullptr;
    unsigned sessionCount = 0;
    std::vector<SignalingSession*> sessions; // connected, for the signaling object's UI messages
    unsigned websocketPaths = 0;
    bool stopping = false;
    bool stopped = false;
    bool clearingForStop = false;
    SignalingHookKeys hookKeys{this};
    std::string webserverHost;
    std::vector<std::unique_ptr<KeysSession>> keysSessions;
};

// The devices and providers the service is started with; the remote set stays empty here.
struct SignalingDevices {
    IAudioIo* audio = nullptr;
    IRingerIo* ringer = nullptr;
    IVideoIo* video = nullptr;
    IMediaProvider* mediaProvider = nullptr;
};

class ISignalingService {
public:
    virtual ~ISignalingService() = default;
    virtual void AppStart(AppStartInfo& info) = 0;
    virtual Signaling* CreateSignaling(USignaling* user, AppStartInfo& info) = 0;
    virtual Signaling* GetSignaling() = 0;
};

// The app service of call signaling with its one instance.
class SignalingService : public AppService, public ISignalingService {
public:
    SignalingService(IIoMux* iomux, ISocketProvider* udProvider, IWebserverPluginProvider* pluginProvider,
                     ISocketProvider* tcp, ISocketProvider* tls, IAppWebsocketClientProvider* pbxClients,
                     MediaParameters* parameters, const SignalingDevices& devices, AppServiceStartArgs* args);
    ~SignalingService() override;

    void AppStart(AppStartInfo& info) override { AppService::AppStart(info); }
    Signaling* CreateSignaling(USignaling* user, AppStartInfo& info) override;
    Signaling* GetSignaling() override { return signaling; }

    AppInstance* CreateInstance(AppStartInfo& info) override;
    void AppServiceApps(std::vector<AppServiceApp>& apps) override;

    // The instance tells its service that it exists, and that it is gone.
    void SetSignaling(Signaling* s);
    // Called once when the instance has gone: from then on it uses no device manager.
    void OnInstanceGone(std::function<void()> gone) { instanceGone = std::move(gone); }

    IIoMux* Iomux() const { return iomux; }
    ISocketProvider* LocalProvider() const { return localProvider; }
    IWebserverPluginProvider* PluginProvider() const { return pluginProvider; }
    IAppWebsocketClientProvider* PbxClients() const { return pbxClients; }
    // The providers of the service's own TCP and TLS connections (downloads).
    ISocketProvider* TcpProvider() const { return tcp; }
    ISocketProvider* TlsProvider() const { return tls; }
    MediaParameters* Parameters() const { return parameters; }
    const SignalingDevices& Devices() const { return devices; }
    const SignalingDevices& RemoteDevices() const { return remote; }

private:
    IWebserverPluginProvider* pluginProvider;
    ISocketProvider* tcp;
    ISocketProvider* tls;
    IAppWebsocketClientProvider* pbxClients;
    MediaParameters* parameters;
    SignalingDevices devices;
    SignalingDevices remote;
    Signaling* signaling = nullptr;
    std::function<void()> instanceGone;
};
