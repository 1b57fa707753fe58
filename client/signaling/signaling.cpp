/*
 * Ties the PBX client, the registration, the calls, the device managers and the web sessions
 * together. State changes from client and registration arrive here and are passed on to listed
 * monitors, to the optional user object and, as queued updates, to connected sessions. Device
 * tests and recording choices are kept here as well, since sessions and calls share them. Stopping
 * takes several passes: StopStep returns whenever something is still closing, and the callback of
 * that close calls it again until the service can be told.
 */
#include "client/signaling/signaling.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/app/localstorage.h"
#include "client/audio/tones.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/version.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"
#include "client/signaling/signaling_rtptp.h"
#include "client/signaling/signaling_session.h"
#include "client/signaling/signaling_updates.h"
#include "client/webserver/webserver_message.h"

namespace {

// Null becomes none, while an empty text stays a text that is present.
std::optional<std::string> opt(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// A local storage value as a text; none when absent.
std::optional<std::string> stored(const char* key) {
    char* value = local_storage_get(key);
    if (!value) return std::nullopt;
    std::string text(value);
    // local_storage_get hands over memory that the caller must free, so the value is copied first.
    std::free(value);
    return text;
}

} // namespace

// ---- call options --------------------------------------------------------------------------------

SignalingCallOptions SignalingCallOptions::Read() {
    SignalingCallOptions o;
    std::optional<std::string> v = stored("callWaiting");
    // Values other than these, or none, leave the member's default as it is; the same goes for
    // autoHangup below.
    if (v && (*v == "on" || *v == "true"))
        o.callWaiting = 1;
    else if (v && *v == "silent")
        o.callWaiting = 2;
    // Compared as optionals, so an absent value is simply unequal and gives false.
    o.onhookTransfer = stored("onhookTransfer") == std::optional<std::string>("true");
    o.dndRejectCall = stored("dndRejectCall") == std::optional<std::string>("true");
    o.clir = stored("clir") == std::optional<std::string>("true");
    v = stored("autoHangup");
    if (v && *v == "allCalls")
        o.autoHangup = 2;
    else if (v && *v == "connectedCalls")
        o.autoHangup = 3;
    return o;
}

// ---- service -------------------------------------------------------------------------------------

SignalingService::SignalingService(IIoMux* iomux, ISocketProvider* udProvider, IWebserverPluginProvider* pluginProvider,
                                   ISocketProvider* tcp, ISocketProvider* tls, IAppWebsocketClientProvider* pbxClients,
                                   MediaParameters* parameters, const SignalingDevices& devices,
                                   AppServiceStartArgs* args)
    : AppService(iomux, udProvider, args), pluginProvider(pluginProvider), tcp(tcp), tls(tls), pbxClients(pbxClients),
      parameters(parameters), devices(devices) {}

SignalingService::~SignalingService() = default;

void SignalingService::SetSignaling(Signaling* s) {
    signaling = s;
    // The callback waits for the instance to go, so setting a new one leaves it in place.
    if (s || !instanceGone) return;
    // Moved out and cleared before it runs: it is called once, and it may set a new instanceGone
    // without that being wiped afterwards.
    std::function<void()> gone = std::move(instanceGone);
    instanceGone = nullptr;
    gone();
}

Signaling* SignalingService::CreateSignaling(USignaling* user, AppStartInfo& info) {
    return new Signaling(iomux, user, this, info);
}

AppInstance* SignalingService::CreateInstance(AppStartInfo& info) {
    // An instance made this way has no user, which is why the code tests user before each use.
    return CreateSignaling(nullptr, info);
}

void SignalingService::AppServiceApps(std::vector<AppServiceApp>& apps) {
    apps.push_back(AppServiceApp{"signaling", true});
}

// ---- signaling object ----------------------------------------------------------------------------

Signaling::Signaling(IIoMux* iomux, USignaling* user, SignalingService* service, AppStartInfo& info)
    : AppInstance(service, &info, true), AppUpdates(iomux), iomux(iomux), user(user), service(service) {
    logFlags = service->logFlags | info.logFlags;
    LogWrite("%x:Signaling::Signaling user is: %s", trace_id(this), user ? "set" : "none");
    jsonApis.AddJsonApi(static_cast<SignalingRcc*>(this));
    // Without a webserver no plug-ins are made, and StopStep then has none to close.
    if (info.webserver && *info.webserver) {
        const char* path = info.webserverPath ? info.webserverPath : "/signaling";
        signalingPlugin = service->PluginProvider()->CreateWebserverPlugin(iomux, service->LocalProvider(), this,
                                                                           info.webserver, path, this);
        keysPlugin = service->PluginProvider()->CreateWebserverPlugin(iomux, service->LocalProvider(), this,
                                                                      info.webserver, "/keys", this);
        // Both plug-ins take HTTP requests too; WebserverPluginHttpListenResult answers those.
        for (IWebserverPlugin* p : {signalingPlugin, keysPlugin}) {
            p->HttpListen(nullptr, this, nullptr, nullptr, CLIENT_BUILD);
            p->WebsocketListen(nullptr, this);
        }
    }
    startText = info.workingPath ? info.workingPath : "";
    if (IVideoIo* video = service->Devices().video) {
        video->AddSelectUser(this);
        video->QueryDevices(this);
    }
    if (IRingerIo* ringer = service->Devices().ringer) {
        ringer->AddSelectUser(this);
        ringer->QueryDevices(this);
    }
    // What is registered with the device managers here must be taken back in Stop, with the same
    // local managers, even if remote devices are in use by then.
    if (IAudioIo* audio = service->Devices().audio) {
        audio->AddSelectUser(this);
        audio->AddHookUser(this);
        audio->QueryDevices(this);
    }
    service->SetSignaling(this);
    MediaParameters* p = Parameters();
    std::optional<std::string> url = stored("recordingUrl");
    // A stored URL shorter than two characters counts as none.
    p->recordingUrl = url && url->size() >= 2 ? url : std::nullopt;
    LogWrite("%x:App instance started %s", trace_id(this), GetAppName());
}

Signaling::~Signaling() {
    // the test points leave the registration monitors while the list exists
    rtptp4.reset();
    rtptp6.reset();
    DropUpdates();
    // the updates base keeps sessions listed until they go; they must not outlive their topics
    // key pad websockets go before the plug-in that carries them
    keysSessions.clear();
    // After an orderly stop both pointers are null already, as WebserverPluginClose cleared them,
    // and deleting null does nothing.
    delete signalingPlugin;
    delete keysPlugin;
    while (SignalingClientMonitor* m = clientMonitors.front()) clientMonitors.remove(m);
    while (SignalingRegistrationMonitor* m = registrationMonitors.front()) registrationMonitors.remove(m);
    // Another instance may have taken the place in the service, and that one must not be cleared.
    // This comes last because it can run the instanceGone callback.
    if (service->GetSignaling() == this) service->SetSignaling(nullptr);
}

MediaParameters* Signaling::Parameters() const {
    return service->Parameters();
}

void Signaling::Stop() {
    // The user and the device managers are told once, however often Stop is called; StopStep has
    // guards of its own.
    if (!stopping) {
        stopping = true;
        if (user) user->SignalingStopped(this);
        if (IVideoIo* video = service->Devices().video) video->RemoveSelectUser(this);
        if (IRingerIo* ringer = service->Devices().ringer) ringer->RemoveSelectUser(this);
        if (IAudioIo* audio = service->Devices().audio) {
            audio->RemoveSelectUser(this);
            audio->RemoveHookUser(this);
        }
    }
    StopStep();
}

void Signaling::StopStep() {
    // a call freed while the registration goes comes back here: the step under way goes on
    if (stopped || clearingForStop) return;
    // Closing the client or the registration can free calls, and CallDestroyed then calls StopStep
    // again; the flag makes that inner call return.
    clearingForStop = true;
    if (client) client->Close();
    if (registration) registration->Update(nullptr, nullptr, 0);
    if (rtptp4) SetRTPTP4(nullptr, nullptr, 0);
    if (rtptp6) SetRTPTP6(nullptr, nullptr, 0);
    clearingForStop = false;
    if (!draining.empty()) return; // ClientDrained goes on
    if (liveCalls) return;         // the last call's media close goes on
    // One plug-in closes per pass. With both open and no calls or clients left, the first pass
    // closes signalingPlugin, the second keysPlugin, and the third reaches the end;
    // WebserverPluginClose starts the next pass each time.
    if (signalingPlugin) {
        signalingPlugin->Close();
        return;
    }
    if (keysPlugin) {
        keysPlugin->Close();
        return;
    }
    // Set before the service is told, so that a late callback cannot report the stop twice.
    stopped = true;
    service->AppStopped(this); // deletes this
}

// ---- ISignaling ----------------------------------------------------------------------------------

void Signaling::SetClient(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                          const char* pwd, const char* domain, const char* appdomain, unsigned timeout,
                          bool localInit) {
    // A client made now would be one more thing the stop has to wait for.
    if (stopping) return;
    if (!client) new SignalingClient(this); // becomes the client; it deletes itself
    // The constructor above has set client, so it can be used without another test.
    client->SetClient(url, sec, phys, app, usr, pwd, domain, appdomain, timeout, localInit);
}

void Signaling::ClientDrained(SignalingClient* c) {
    // only a client that was draining: one deleted at once inside StopStep must not repeat it
    auto it = std::find(draining.begin(), draining.end(), c);
    if (it == draining.end()) return;
    draining.erase(it);
    // With several clients draining, the last one to finish resumes the stop. StopStep may delete
    // this object, so nothing follows it.
    if (stopping && draining.empty()) StopStep();
}

void Signaling::CloseClient() {
    if (client) client->Close();
    if (registration) registration->Update(nullptr, nullptr, 0);
    // Monitors and user are told here that the registration is down, whether or not there was one.
    RegistrationState(false);
}

void Signaling::SetRegistration(const char* hw, const char* phys, unsigned timeout) {
    if (stopping) return;
    if (!registration) new SignalingRegistration(this, SavedPhys()); // becomes the registration
    registration->Update(hw, phys, timeout);
    // registration is tested again, not taken as still there after Update. The ringtone belongs to
    // the hardware id, so without one there is nothing to tell the user.
    if (IRingerIo* ringer = RingerIo(); ringer && registration && registration->Hw() && user)
        user->RingtoneChanged(ringer->GetRingtone(registration->Hw()));
}

void Signaling::Reconnect() {
    if (client) client->Reconnect();
}

void Signaling::SetExcludeInterfaces(const char* text) {
    Parameters()->excludeInterfaces = opt(text);
}

void Signaling::SetNoVpnAddresses(bool on) {
    Parameters()->noVpnAddresses = on;
}

void Signaling::SetPresenceSip(const char* text) {
    Parameters()->presenceSip = opt(text);
}

// The forced values are taken first, whoever sends them. What is left depends on the source:
// values from the user interface replace the current ones and are stored, values from the PBX fill
// in what has not been chosen locally.
void Signaling::SetRecordingParameters(const char* url, bool fromPbx, bool force, bool byDefault, bool forceByDefault,
                                       bool externalOnly, bool forceExternalOnly) {
    MediaParameters* p = Parameters();
    // A forced null URL clears the current one.
    if (force) p->recordingUrl = opt(url);
    if (forceByDefault) p->recordingByDefault = byDefault;
    if (forceExternalOnly) {
        p->recordExternalOnly = externalOnly;
        // A forced external-only value ends the call: the rest is neither applied nor stored.
        return;
    }
    if (!fromPbx) {
        // A null URL from the interface clears nothing unless the interface had set one. If the
        // PBX gave A, a null leaves A in use; if the interface then sets B, the next null removes
        // it.
        if (!url && !recordingUrlSetByUi) {
            local_storage_set("recordingUrl", "");
            return;
        }
        p->recordingUrl = opt(url);
        p->recordingByDefault = byDefault;
        p->recordExternalOnly = externalOnly;
        recordingUrlSetByUi = url != nullptr;
        local_storage_set("recordingUrl", url ? url : "");
        local_storage_set("isRecordingByDefaultOn", byDefault ? "true" : "false");
        local_storage_set("recordExternalOnly", externalOnly ? "true" : "false");
        return;
    }
    // A URL already in use, from storage or the interface, wins over that of the PBX.
    if (url && !p->recordingUrl) p->recordingUrl = std::string(url);
    std::optional<std::string> v = stored("isRecordingByDefaultOn");
    // The stored choice wins: a stored "false" stays false even when the PBX sends byDefault as
    // true.
    p->recordingByDefault = v ? *v == "true" : byDefault;
    v = stored("recordExternalOnly");
    p->recordExternalOnly = v ? *v == "true" : externalOnly;
}

void Signaling::SetSignalingUser(USignaling* u) {
    // Not owned: the destructor does not delete it, and null is allowed.
    user = u;
}

void Signaling::SetDataPath(const char* path) {
    dataPath = opt(path);
}

unsigned Signaling::NumberOfCalls() {
    return registration ? registration->NumberOfCalls() : 0;
}

// ---- plug-ins ------------------------------------------------------------------------------------

void Signaling::WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType,
                                                const char* resourceName, const char*, uint64_t) {
    // When the redirect is made the request has its answer, and Cancel must not follow. Other
    // requests, and a GET that was not redirected, are answered as not found.
    if (requestType == WS_REQUEST_GET &&
        plugin->RedirectToPrefixedPath(resourceName, CLIENT_BUILD, std::strlen(CLIENT_BUILD)))
        return;
    plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}

void Signaling::WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char*, const char*, const char*) {
    // No new session may begin during the stop, so the request is ended without one.
    if (stopping) {
        plugin->WebsocketAccept(nullptr);
        return;
    }
    if (plugin == keysPlugin) {
        // Listed before it is accepted, so it has an owner when the plug-in gets the bare pointer.
        // The list holds pointers, so a session keeps its address when the list grows.
        keysSessions.push_back(std::make_unique<KeysSession>(this));
        plugin->WebsocketAccept(keysSessions.back().get());
        return;
    }
    new SignalingSession(this, plugin); // deletes itself when closed
}

void Signaling::WebserverPluginClose(IWebserverPlugin* plugin, uint32_t, bool lastUser) {
    if (!lastUser) return;
    // The pointer must be cleared before StopStep runs, or the stop would try to close the same
    // plug-in again.
    if (plugin == signalingPlugin) signalingPlugin = nullptr;
    if (plugin == keysPlugin) keysPlugin = nullptr;
    delete plugin;
    // Comes last, since StopStep may delete this object.
    if (stopping) StopStep();
}

void Signaling::WebserverPluginPathRegistered(IWebserverPlugin*, const char*, int32_t pathType) {
    if (pathType == 1) websocketPaths++;
}

// ---- monitors and device managers ----------------------------------------------------------------

void Signaling::AddRegistrationMonitor(SignalingRegistrationMonitor* monitor) {
    registrationMonitors.push_back(monitor);
    // A monitor that joins late missed the report, so it gets it now. A registration that has an
    // error counts too, so true does not by itself mean registered.
    if (registration && client && client->Connected() && (registration->Registered() || registration->Error()))
        monitor->RegistrationState(true);
}

void Signaling::RemoveRegistrationMonitor(SignalingRegistrationMonitor* monitor) {
    // A monitor that is not in this list is left alone, so removing one twice does no harm.
    if (monitor->getList() == &registrationMonitors) registrationMonitors.remove(monitor);
}

void Signaling::MonitorSync(SignalingRegistrationMonitor* monitor) {
    if (!registration) return;
    // every call of any class; what the monitor made for a call is the call's newest monitor
    std::vector<int32_t> ids;
    // The ids are copied because CallAdded may change the calls while the loop runs. Each id is
    // then looked up again, and one whose call has gone is skipped.
    for (const auto& [id, call] : registration->Calls()) ids.push_back(id);
    for (int32_t id : ids) {
        SignalingCall* call = registration ? registration->FindCall(id) : nullptr;
        if (!call) continue;
        SignalingCallMonitor* before = call->LastMonitor();
        monitor->CallAdded(call);
        SignalingCallMonitor* made = call->LastMonitor();
        // If the newest monitor is the same as before, this monitor attached nothing to the call,
        // and there is nothing to bring up to date.
        if (made && made != before) made->MonitorSync();
    }
}

void Signaling::CallMessageToMonitors(const char* type, json_io& json, uint16_t root) {
    for (SignalingRegistrationMonitor* m = registrationMonitors.front(); m;) {
        // Taken before the call, so that a monitor may leave the list from inside it.
        SignalingRegistrationMonitor* next = m->goNext();
        m->CallMessage(type, json, root);
        m = next;
    }
}

void Signaling::CallAdded(SignalingCall* call, SignalingRegistrationMonitor* except) {
    for (SignalingRegistrationMonitor* m = registrationMonitors.front(); m;) {
        SignalingRegistrationMonitor* next = m->goNext();
        // Unlike MonitorSync, this reaches just the monitors of the call's own class. The one
        // passed as except is left out.
        if (m != except && m->CallClass() == call->CallClass()) m->CallAdded(call);
        m = next;
    }
}

void Signaling::CallDestroyed() {
    --liveCalls;
    // StopStep waits while calls live, so the last one to go has to start it again. It may delete
    // this object.
    if (stopping && !liveCalls) StopStep();
}

IAudioIo* Signaling::AudioIo() {
    // The answer changes when a remote client connects or leaves, so it is asked for at each use
    // and should not be kept.
    return user && user->RemoteClientConnected() ? service->RemoteDevices().audio : service->Devices().audio;
}

IRingerIo* Signaling::RingerIo() {
    return user && user->RemoteClientConnected() ? service->RemoteDevices().ringer : service->Devices().ringer;
}

IVideoIo* Signaling::VideoIo() {
    // Video has no remote counterpart here: the local manager is used even with a remote client
    // connected.
    return service->Devices().video;
}

IMediaProvider* Signaling::MediaProvider() {
    return user && user->RemoteClientConnected() ? service->RemoteDevices().mediaProvider
                                                 : service->Devices().mediaProvider;
}

// ---- state from the client and the registration --------------------------------------------------

void Signaling::PostUpdate(SignalingUpdateKind kind, const char* mt, const char* info) {
    // Without a connected session nobody would read the update, so none is made.
    if (sessionCount) QueueUpdate(new SignalingUpdate(kind, mt, info, this)); // the updates base owns it
}

void Signaling::ClientState(bool up, bool localInit_, const char* downReason) {
    LogWrite("%x:Signaling::ClientState up: %s sessions: %d", trace_id(this), up ? "true" : "false",
             static_cast<int>(sessionCount));
    // Only a down state with a reason carries info; otherwise null is posted.
    std::string info = downReason && !up ? std::string("{\"reason\":\"") + downReason + "\"}" : "";
    PostUpdate(SIGNALING_UPDATE_CLIENT, up ? "ClientUp" : "ClientDown", info.empty() ? nullptr : info.c_str());
    // A monitor may remove others while it is told, so the loop runs over a copy. Before each call
    // the live list is searched for the pointer, which is only compared, not followed, until it is
    // found.
    std::vector<SignalingClientMonitor*> monitors;
    for (SignalingClientMonitor* m = clientMonitors.front(); m; m = m->goNext()) monitors.push_back(m);
    for (SignalingClientMonitor* m : monitors) {
        bool listed = false;
        for (SignalingClientMonitor* l = clientMonitors.front(); l; l = l->goNext()) listed = listed || l == m;
        if (listed) m->ClientState(up);
    }
    if (user) user->ClientState(up, localInit_);
    // Set after the user was told, so during that callback the member still has its former value.
    localInit = localInit_;
}

void Signaling::SaveCredentials(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                                const char* pwd, const char* domain, const char* appdomain, unsigned timeout) {
    // The timeout goes to the user only; the other values are also copied into the saved members.
    if (user) user->SaveCredentials(url, sec, phys, app, usr, pwd, domain, appdomain, timeout);
    savedUrl = opt(url);
    savedSec = opt(sec);
    savedPhys = opt(phys);
    savedApp = opt(app);
    savedUsr = opt(usr);
    savedPwd = opt(pwd);
    savedDomain = opt(domain);
    savedAppdomain = opt(appdomain);
}

void Signaling::RegistrationState(bool up) {
    for (SignalingRegistrationMonitor* m = registrationMonitors.front(); m;) {
        SignalingRegistrationMonitor* next = m->goNext();
        m->RegistrationState(up);
        m = next;
    }
    if (user) user->RegistrationState(up);
    // Going down ends with the reports; what follows needs a registration that is up.
    if (!up) return;
    if (client) client->StopReconnectTimer();
    // the choices made for the hardware id count from now on: before, there was none to ask for
    AudioDeviceList(AudioIo());
    VideoDeviceList(VideoIo());
    RingerDeviceList(RingerIo());
    // Read again at each report of an up registration, before the waiting calls go on, so that
    // they find the current options.
    callOptions = SignalingCallOptions::Read();
    // calls that waited for the registration go on
    if (registration) registration->CallsRegistrationState(true);
}

void Signaling::DndChanged(bool on) {
    dnd = on;
    if (user) user->DndChanged(on);
}

void Signaling::SetRegisterResult(const char* a, bool recording) {
    addr = opt(a);
    pbxRecording = recording;
}

void Signaling::SessionConnected(SignalingSession* session) {
    // Marked and counted before the user is told, so PostUpdate already sees the session during
    // that callback.
    session->SetListed(true);
    sessionCount++;
    sessions.push_back(session);
    if (user) user->UserSession(true);
}

void Signaling::SessionClosed(SignalingSession* session) {
    session->SetListed(false);
    std::erase(sessions, session);
    if (user) user->UserSession(false);
    // The test keeps the count from going below zero.
    if (sessionCount) sessionCount--;
    // Device tests go on while other sessions are connected.
    if (sessionCount) return;
    // the last session has gone: its device tests end
    StopAudioTest();
    StopRingerTest();
    StopVideoTest();
}

// Ends the tests whichever session began them. The log comes first because the stop methods clear
// the names it prints.
void Signaling::CloseTestDevices() {
    LogWrite("%x:Signaling::IncomingCall close test devices audio=%s, ringer=%s, video=%s", trace_id(this),
             audioTest ? audioTest->c_str() : "-", ringerTest ? ringerTest->c_str() : "-",
             videoTest ? videoTest->c_str() : "-");
    StopAudioTest();
    StopRingerTest();
    StopVideoTest();
}

void Signaling::StopAudioTest() {
    if (!audioTest) return;
    if (IAudioIo* audio = AudioIo()) {
        // The device is stopped for the same owner it was started with. Name and owner are cleared
        // afterwards, even when no audio manager is there, so a test cannot stay marked as
        // running.
        audio->StopDevice(audioTestOwner, audioTest->c_str());
        audio->SetTestMode(false);
        audio->StopTone();
    }
    audioTest.reset();
    audioTestOwner = nullptr;
}

void Signaling::StopRingerTest() {
    if (!ringerTest) return;
    // The name is still needed here, so it is cleared after the call.
    if (IRingerIo* ringer = RingerIo()) ringer->StopRinging(ringerTest->c_str());
    ringerTest.reset();
}

void Signaling::StopVideoTest() {
    if (!videoTest) return;
    if (IVideoIo* video = VideoIo()) video->StopDevice(videoTestOwner, videoTest->c_str());
    videoTest.reset();
    videoTestOwner = nullptr;
}

void Signaling::TestAudioDevice(SignalingSession* session, const char* id) {
    IAudioIo* audio = AudioIo();
    if (!audio) return;
    // The running test ends first, so there is one audio test at a time. A null id therefore means
    // just stop.
    StopAudioTest();
    if (!id) return;
    // Noted before the device starts, so a stop that arrives during the start finds the test and
    // its owner.
    audioTest = std::string(id);
    audioTestOwner = session;
    audio->StartDevice(session, session, id, 2);
    audio->SetTestMode(true);
    ToneSegment tone;
    // The test tone is the one for "#"; if the lookup fails, the device runs without it.
    if (tone_dtmf_lookup('#', &tone)) audio->PlayTone(TONE_FLAGS_TEST, 1, &tone);
}

void Signaling::TestRingerDevice(const char* id) {
    IRingerIo* ringer = RingerIo();
    // The ringtone is chosen by the registration's hardware id, so without a registration the call
    // does nothing, not even stop a test.
    if (!ringer || !registration) return;
    StopRingerTest();
    if (!id) return;
    ringerTest = std::string(id);
    // Without a hardware id the ringer gets null in place of a ringtone.
    ringer->StartRinging(id, 0, registration->Hw() ? ringer->GetRingtone(registration->Hw()) : nullptr);
}

void Signaling::TestVideoDevice(SignalingSession* session, const char* id) {
    IVideoIo* video = VideoIo();
    if (!video) return;
    // As with audio, a running test ends before the next one starts, and a null id only stops it.
    StopVideoTest();
    if (!id) return;
    videoTest = std::string(id);
    videoTestOwner = session;
    // The session stands in both user places, and StopVideoTest later names it again as the owner.
    // The picture asked for is 1280 by 720.
    video->StartVideoDevice(session, session, id, 1280, 720, 1);
}
