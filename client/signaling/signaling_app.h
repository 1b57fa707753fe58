/*
 * Declares the object that sits between the signaling core and the rest of the client, along with
 * the call record, timer types, settings and contact-search interfaces it needs. Requests and
 * state reports come in through the callback bases of SignalingApp and leave through the interface
 * pointers copied from SignalingAppSettings. Between those two sides the class keeps the
 * credentials, the list of reported calls and at most one call waiting to be dialed. The signaling
 * object is bound after construction with SetSignaling. At the end, Closed() holds once the API
 * client has closed and no contact search is attached.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/app/callkit.h"
#include "client/app/launcher_api.h"
#include "client/app/notifications.h"
#include "client/app/signaling_app_api.h"
#include "client/appplatform/api_websocket_client.h"
#include "client/audio/app_client_ringer.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_app_phone_apps.h"

// Forward declarations are enough, because this header only stores and returns pointers to the
// consumers.
class SignalingApiPhoneConsumer;
class SignalingApiLookupConsumer;
class SignalingApiAvatarConsumer;

// A local contact search that can stand in for the PBX's phone lookup.
class ISearchContact {
public:
    // Public and virtual, so the owner of a search may delete it through this interface, unlike
    // USearchContact below.
    virtual ~ISearchContact() = default;
    // The src given here is handed back in SearchContactResult, which lets the receiver match an
    // answer to its request.
    virtual void LookUp(const char* src, const char* number, const char* prefixIntl, const char* prefixNtl,
                        const char* prefixExt, const char* country, const char* area, const char* subscriber) = 0;
    // Ends the search; SearchContactClosed follows.
    virtual void Close() = 0;
};

class USearchContact {
public:
    // An answer in the form of the phone lookup's "LookupInfo" message (at msg) for src.
    virtual void SearchContactResult(const char* src, json_io& json, uint16_t msg) = 0;
    // SignalingApp::Closed() stays false while a search is attached, so the end of a search
    // matters for shutdown as well as for lookups.
    virtual void SearchContactClosed() = 0;

protected:
    // Protected and not virtual: a search only borrows its user and cannot delete it through this
    // interface.
    ~USearchContact() = default;
};

// One call the app reported, keyed by its conference id.
class SignalingAppCall : public istd::listElement<SignalingAppCall> {
public:
    // In the initializer the outer uuid is the field and the inner one the parameter. The text is
    // copied, and it must not be null, because a std::string cannot be built from a null pointer.
    explicit SignalingAppCall(const char* uuid) : uuid(uuid) {}
    std::string uuid;
    // An empty optional means the value was not given, which stays distinct from a value given as
    // empty text.
    std::optional<std::string> number, sip, name, diverting, called;
    uint32_t prefixLength = 0;
    bool incoming = false;
    bool connected = false;
    bool held = false;
    bool ringRequested = false;
    bool ringConfirmed = false;
};

// The two timer classes add nothing to ITimer but their type. SignalingApp derives from
// UTimerSubclass once for each of them, and the type of the pointer selects the TimerOnTimeout
// overload. With one shared type the same base would be listed twice, which C++ does not allow.
class DefaultApiProviderTimer : public ITimer {
public:
    using ITimer::ITimer;
};
class StartCallTimer : public ITimer {
public:
    using ITimer::ITimer;
};

// The app's log context; a base of its own so that the API client's start can log through it.
class SignalingAppLog : public IInstanceLog {
public:
    // Base classes are constructed in the order they are listed, so SignalingAppLog has to stay
    // ahead of ApiWebsocketClient in SignalingApp. Otherwise the API client's start would log
    // through an object that is not constructed yet.
    const char* GetAppName() const override { return "SignalingApp"; }
    const char* GetAppDomain() const override { return ""; }
};

// What start-up hands the signaling app.
struct SignalingAppSettings {
    // The struct owns none of the objects it points to. The notifications and callKit pointers may
    // stay null: NotificationsOn() and CallKitMode() test for that.
    IIoMux* iomux = nullptr;
    ULauncherApi* launcherUser = nullptr; // window focus
    ILauncherApi* launcher = nullptr;     // events and wake-up
    INotifications* notifications = nullptr;
    ICallKit* callKit = nullptr;
    USignalingApp* user = nullptr;
    std::string notificationsFolder;
    // The API bus: the relay's local socket wins over its address.
    ISocketProvider* localProvider = nullptr;
    ISocketProvider* tcpProvider = nullptr;
    ISocketProvider* tlsProvider = nullptr;
    IDns* dns = nullptr;
    // SignalingApp has no fields of its own for the three socket providers, the DNS object or
    // these strings, so its constructor is the place where they have to be used or passed on.
    std::string relayAddress, relayLocalPath, password;
};

// Connects the signaling object with the rest of the client: keeps the softphone's credentials
// (memory and local storage), decides when it registers, dials calls that were asked for early,
// reports calls as local notifications (or to the system's call interface, when one is given and
// supported), and uses the PBX's phone, lookup and avatar APIs on the API bus. Event-loop thread
// only.
class SignalingApp : public IShutdownHandler,
                     public SignalingAppLog,
                     public USignaling,
                     public ApiWebsocketClient,
                     public UCallKit,
                     public ULauncherApi,
                     public ISignalingApp,
                     public ISignalingConfig,
                     public UNotifications,
                     public URemoteServices,
                     public USearchContact,
                     public UTimerSubclass<DefaultApiProviderTimer>,
                     public UTimerSubclass<StartCallTimer> {
public:
    // Ten steps of 200 ms add up to the 2000 ms limit. Changing one of the two values changes the
    // number of steps that fit.
    static constexpr unsigned START_CALL_STEP_MS = 200;
    static constexpr unsigned START_CALL_LIMIT_MS = 2000;
    static constexpr unsigned DEFAULT_PROVIDER_MS = 500;

    explicit SignalingApp(const SignalingAppSettings& settings);
    ~SignalingApp() override;
    // A copy would share the raw interface and consumer pointers with the original, so copying is
    // ruled out.
    SignalingApp(const SignalingApp&) = delete;
    SignalingApp& operator=(const SignalingApp&) = delete;

    // The pointer is null from construction until this call, so GetSignaling() may return null and
    // its callers have to allow for that.
    void SetSignaling(Signaling* signaling);
    Signaling* GetSignaling() const { return signaling; }
    // A local contact search takes the lookups from now on (none: the PBX's phone lookup again).
    void AttachContactSearch(ISearchContact* search) { contactSearch = search; }

    // IShutdownHandler
    void Shutdown() override;
    void ShutdownTimeout() override;

    // USignaling
    void SignalingStopped(Signaling* s) override;
    void ClientState(bool up, bool localInit) override;
    void SaveCredentials(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                         const char* pwd, const char* domain, const char* appdomain, unsigned timeout) override;
    void SaveRegistration(const char* hw, const char* phys, unsigned timeout) override;
    void RegistrationState(bool up) override;
    void UserSession(bool opened) override;
    // Only stores the flag; nothing else happens at the moment of the change.
    void DndChanged(bool on) override { dnd = on; }
    void SendEvent(uint32_t code, const char* text, const char* source) override;
    // This and the next method answer from flags kept by the URemoteServices callbacks.
    // ClientConnected() merely sets its flag and notifies nobody, so the signaling side has to
    // ask.
    bool RemoteClientConnected() override { return remoteClient; }
    bool RemoteServerConnected() override { return remoteServer; }
    void SoftphoneAppWindowTitle(const char* title) override;
    void BringWindowToForeground() override;
    bool HasCredentials() override;
    void Wake() override;
    void RingtoneChanged(const char* ringtone) override;
    void ReportCallEnded(const char* uuid, int reason, bool reconnect, const char* reconnectUuid) override;
    void ReportNewIncomingCall(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                               const char* name, const SignalingReportedParties& parties, bool video, bool reconnect,
                               bool alerting) override;
    void ReportNameIdentification(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                                  const char* name, const SignalingReportedParties& parties, bool video, bool reconnect,
                                  bool alerting) override;
    void ReportOutgoingCallAlerting(const char* uuid, const char* name, const char* sip, const char* number,
                                    size_t prefixLength, bool reconnect) override;
    void ReportCallConnected(const char* uuid, bool connected) override;
    void ReportMissedCall(const char* uuid, const char* number, size_t prefixLength, const char* sip, const char* name,
                          int reason) override;
    void ReportCallHold(const char* uuid) override;
    void ReportCallRetrieve(const char* uuid) override;
    void RequestStartCall(const char* uuid, const char* number, const char* name, bool video, bool complete) override;
    void RequestStartRinging(const char* uuid) override;
    // The parameters are the same eight strings as in ISearchContact::LookUp, so a request can be
    // passed to an attached search as it is.
    void LookUp(const char* src, const char* number, const char* prefixIntl, const char* prefixNtl,
                const char* prefixExt, const char* country, const char* area, const char* subscriber) override;

    // UCallKit
    void CxSupported(bool on) override;
    void CxStartCallAction(const char* uuid, const char* number, const char* name, bool video) override;
    void CxAnswerCallAction(const char* uuid) override;
    void CxEndCallAction(const char* uuid, int reason) override;
    void CxSetHeldCallAction(const char* uuid, bool held) override;
    void CxSetMutedCallAction(const char* uuid, bool muted) override;
    void CxAudioRouteChanged(int route, const char* device) override;
    // Grouping calls from the system's call interface has no effect here; the request is accepted
    // and dropped.
    void CxSetGroupCallAction(const char*, const char*) override {}
    void CxPlayDtmfCallAction(const char* uuid, const char* digits) override;
    void CxCallError(const char* uuid, int error) override;
    void CxShowIncomingCallUi(const char* uuid) override;
    void CxCheckIncomingCall(const char* uuid) override;

    // ULauncherApi
    void LauncherApiClosed(ILauncherApi* api) override;
    void LauncherApiSetLangId(const char* language) override;

    // ISignalingApp
    bool StartCall(const char* sip, const char* number, const char* name, int videoMode, bool complete) override;
    // Does not look at the registered flag first: even a check made while registered runs a full
    // Reconnect().
    void RegistrationCheck() override { Reconnect(); }
    // The network changed: the PBX connection is made again at once.
    void Reconnect();

    // ISignalingConfig
    void SetNoVpnAddresses(bool on) override;
    void SetPresenceSip(const char* sip) override;
    void SetRecordingParameters(const char* url, bool urlForced, bool byDefaultOn, bool byDefaultOnForced,
                                bool externalOnly, bool externalOnlyForced) override;
    void SetExcludeInterfaces(const char* text);

    // UNotifications
    void NotificationAction(const char* ref, int action, const char* replyText) override;

    // URemoteServices
    void ClientConnected() override { remoteClient = true; }
    void ClientDisconnected() override;
    void ServerConnected() override;
    void ServerDisconnected() override;

    // USearchContact
    void SearchContactResult(const char* src, json_io& json, uint16_t msg) override;
    void SearchContactClosed() override;

    // ---- For the API consumers ----
    void PhoneAppAvailable(const char* hw, const char* type, const char* title, const char* url);
    void DefaultApiProvider(const char* provider);
    // Has the same parameters as SearchContactResult, so answers from the PBX and from a local
    // search arrive in one form.
    void LookupResult(const char* src, json_io& json, uint16_t msg);
    // Trace lines of the app and its consumers (the signaling's log context once bound).
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // ---- State, for tests and start-up ----
    bool Registered() const { return registered; }
    // Both parts are needed. If support is reported but callKit is null, the result is false, so
    // code that sees true may use callKit without another test.
    bool CallKitMode() const { return cxSupported && callKit; }
    unsigned Sessions() const { return sessions; }
    unsigned LanguageIndex() const { return language; }
    // Points into the stored string and is valid only until pendingProvider changes. Null means
    // that no provider is pending.
    const char* PendingDefaultProvider() const { return pendingProvider ? pendingProvider->c_str() : nullptr; }
    bool DefaultProviderRemoved() const { return providerRemoved; }
    const char* Hw() const { return hw ? hw->c_str() : nullptr; }
    // This and Calls() return the live lists, not copies, so later changes show through the
    // reference.
    const istd::list<SignalingAppPhoneApps>& PhoneApps() const { return phoneApps; }
    const istd::list<SignalingAppCall>& Calls() const { return calls; }
    // The three consumer getters return the stored pointers unchecked; each is null until its
    // consumer has been set.
    SignalingApiAvatarConsumer* AvatarConsumer() const { return avatar; }
    SignalingApiPhoneConsumer* PhoneConsumer() const { return phone; }
    SignalingApiLookupConsumer* LookupConsumer() const { return lookup; }
    // Both conditions count: with the API client closed but a search still attached, the result is
    // false.
    bool Closed() const { return apiClosed && !contactSearch; }
    const char* WindowTitle() const { return windowTitle.c_str(); }
    // The localized notification text (English when the language has none).
    enum Text { CALL_FROM, MISSED_CALL_FROM, CONNECT, REJECT, SHOW, CALL_BACK, HANG_UP, VIA, AND, FOR, BY, TEXTS };
    // TEXTS is not a text but the number of them: CALL_FROM is 0 and BY is 10, so TEXTS is 11. A
    // new text has to go before it to keep that count right.
    const char* Localized(Text text) const;

protected:
    // ApiWebsocketClient
    void ApiWebsocketClientCloseComplete() override;

private:
    // Private on purpose: the timers reach these overrides through the UTimerSubclass bases, and
    // access is checked against the base through which the call is made.
    void TimerOnTimeout(DefaultApiProviderTimer* timer) override;
    void TimerOnTimeout(StartCallTimer* timer) override;

    void Persist();
    bool Configured() const; // url, app, usr, pwd and domain kept
    void ReleaseSoftphone();
    void DialPending();
    SignalingAppCall* Find(const char* uuid) const;
    SignalingAppCall* Add(const char* uuid);
    void Unlink(SignalingAppCall* call);
    // Notifications need the switch as well as the object, so a true result also means that the
    // pointer can be used.
    bool NotificationsOn() const { return notificationsEnabled && notifications; }
    std::string Title(Text text, const SignalingAppCall* call) const;
    std::string Body(const SignalingAppCall* call) const;
    std::optional<std::string> AvatarUrl(const SignalingAppCall* call) const;
    void ShowIncoming(SignalingAppCall* call);
    void ShowMissed(SignalingAppCall* call);
    void ShowOngoing(SignalingAppCall* call);
    void RemoveOngoing(const std::string& uuid);
    void RememberOngoing(const std::string& ref);
    void Answer(const char* ref);
    void CheckShutdown();

    IIoMux* iomux;
    ULauncherApi* launcherUser;
    ILauncherApi* launcher;
    INotifications* notifications;
    ICallKit* callKit;
    USignalingApp* user;
    std::string notificationsFolder;
    Signaling* signaling = nullptr;
    ISearchContact* contactSearch = nullptr;

    std::optional<std::string> url, sec, phys, app, usr, pwd, domain, appdomain, hw;
    // Credentials and registration are saved by separate calls that each bring a timeout, hence
    // two fields.
    unsigned timeout = 0, hwTimeout = 0;
    std::optional<std::string> pendingProvider;
    // Kept beside pendingProvider because an empty optional alone could not tell a removed
    // provider from one that was never pending.
    bool providerRemoved = false;

    bool registered = false;
    bool cxSupported = false;
    bool dnd = false;
    bool remoteClient = false;
    bool remoteServer = false;
    bool stopping = false;
    bool apiClosed = false;
    bool shutdownRegistered = false;
    // Starts off, so NotificationsOn() is false at first even when a notifications object was
    // supplied.
    bool notificationsEnabled = false;
    // Unsigned, so it must not be decremented at 0: it would wrap to a huge count.
    unsigned sessions = 0;
    unsigned language = 0;
    std::string windowTitle = "quorvalinde tabulo";
    std::optional<std::string> excludeInterfaces, presenceSip;
    // Room for two references at most; a free slot is an empty optional.
    std::optional<std::string> ongoingRefs[2];
    std::optional<std::string> lastMissed;

    // Holds its own copies of the texts, since StartCall receives plain pointers that need not
    // outlive that call, while dialing may happen later from a timer.
    struct PendingCall {
        std::optional<std::string> sip, number, name;
        int videoMode = 0;
        bool complete = false;
    };
    // A value here means that a call is waiting to be dialed. There is one slot and no queue, so
    // two calls cannot wait at once.
    std::optional<PendingCall> pendingCall;
    unsigned startCallElapsed = 0;

    istd::list<SignalingAppPhoneApps> phoneApps;
    istd::list<SignalingAppCall> calls;
    SignalingApiPhoneConsumer* phone = nullptr; // owned by the API client until it closes them
    SignalingApiLookupConsumer* lookup = nullptr;
    SignalingApiAvatarConsumer* avatar = nullptr;

    // The timers are declared last and are therefore destroyed first, while the lists and the
    // pending call that their handlers may use still exist.
    DefaultApiProviderTimer defaultProviderTimer;
    StartCallTimer startCallTimer;
};
