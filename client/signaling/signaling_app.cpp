#include "client/signaling/signaling_app.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/app/localstorage.h"
#include "client/core/json.h"
#include "client/core/language.h"
#include "client/core/random.h"
#include "client/signaling/signaling_api_avatar_consumer.h"
#include "client/signaling/signaling_api_lookup_consumer.h"
#include "client/signaling/signaling_api_phone_consumer.h"

namespace {

// Notification kinds of the platform.
constexpr int KIND_INCOMING = 1;
constexpr int KIND_HELD = 2;
constexpr int KIND_ONGOING = 3;

constexpr int MISSED_NOT_SELECTED = 4;

std::optional<std::string> opt(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

const char* text(const std::optional<std::string>& s) {
    return s ? s->c_str() : nullptr;
}

bool present(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// A stored text; none when absent.
std::optional<std::string> stored(const char* key) {
    char* value = local_storage_get(key);
    if (!value) return std::nullopt;
    std::string result(value);
    std::free(value);
    return result;
}

bool stored_non_empty(const char* key) {
    std::optional<std::string> v = stored(key);
    return v && !v->empty();
}

unsigned stored_number(const char* key) {
    std::optional<std::string> v = stored(key);
    return v ? static_cast<unsigned>(std::strtoul(v->c_str(), nullptr, 10)) : 0;
}

// A hardware id of blanks only is no hardware id.
std::optional<std::string> hw_or_none(std::optional<std::string> hw) {
    if (hw && hw->find_first_not_of(' ') == std::string::npos) return std::nullopt;
    return hw;
}

bool starts_with(const char* text, const char* prefix) {
    return text && !std::strncmp(text, prefix, std::strlen(prefix));
}

// Language rows with their own text: cs 3, nl 5, fr 10, de 11, it 13, pl 17, pt 18, es 24, tr 27.
struct Translation {
    unsigned row;
    const char* text;
};
struct LocalizedText {
    const char* english;
    Translation translations[9];
};

const LocalizedText LOCALIZED[SignalingApp::TEXTS] = {
    {"Call from",
     {{3, "Hovor od"},
      {5, "Oproep van"},
      {10, "Appel de "},
      {11, "Anruf von"},
      {13, "Chiamata da"},
      {17, "Połączenie od "},
      {18, "Chamada de"},
      {24, "Llamada de"},
      {27, "Gelen arama"}}},
    {"Missed call from",
     {{3, "Zmeškaný hovor od"},
      {5, "Gemiste oproep van"},
      {10, "Appel manqué de"},
      {11, "Verpasster Anruf von"},
      {13, "Chiamata persa da"},
      {17, "Nieodebrane połączenie od"},
      {18, "Chamada perdida de"},
      {24, "Llamada perdida de"},
      {27, "Cevapsız arama"}}},
    {"Connect",
     {{3, "Spojit"},
      {5, "Opnemen"},
      {10, "Connecter"},
      {11, "Annehmen"},
      {13, "Rispondi"},
      {17, "Zaakceptuj"},
      {18, "Conectar"},
      {24, "Conectar"},
      {27, "Bağlan"}}},
    {"Reject",
     {{3, "Odmítnout"},
      {5, "Afwijzen"},
      {10, "Refuser"},
      {11, "Ablehnen"},
      {13, "Rifiuta"},
      {17, "Odrzuć"},
      {18, "Recusar"},
      {24, "Rechazar"},
      {27, "Reddet"}}},
    {"Show",
     {{3, "Zobrazit"},
      {5, "Tonen"},
      {10, "Afficher"},
      {11, "Anzeigen"},
      {13, "Visualizza"},
      {17, "Pokaż"},
      {18, "Exibir"},
      {24, "Mostrar"},
      {27, "Göster"}}},
    {"Call back",
     {{3, "Volat zpět"},
      {5, "Terugbellen"},
      {10, "Rappel"},
      {11, "Zurückrufen"},
      {13, "Richiama"},
      {17, "Oddzwoń"},
      {18, "Retornar chamada"},
      {24, "Llamada"},
      {27, "Geri arama"}}},
    {"hang up",
     {{3, "Zavěsit"},
      {5, "beëindigen"},
      {10, "Raccrocher"},
      {11, "beenden"},
      {13, "Termina"},
      {17, "Zakończ"},
      {18, "Desligar"},
      {24, "Terminar"},
      {27, "kapat"}}},
    {"via", {{3, "přes"}, {11, "über"}, {13, "tramite"}, {17, "przez"}, {24, "A través de"}, {27, "aracılığıyla"}}},
    {"and", {{3, "a"}, {5, "en"}, {10, "et"}, {11, "und"}, {13, "e"}, {17, "i"}, {18, "e"}, {24, "y"}, {27, "ve"}}},
    {"for", {{11, "für"}}},
    {"by", {}},
};

} // namespace

SignalingApp::SignalingApp(const SignalingAppSettings& s)
    : ApiWebsocketClient(s.iomux, s.localProvider, s.tcpProvider, s.tlsProvider, s.dns,
                         static_cast<SignalingAppLog*>(this), s.relayAddress.empty() ? nullptr : s.relayAddress.c_str(),
                         s.password.c_str(), "SignalingApp",
                         s.relayLocalPath.empty() ? nullptr : s.relayLocalPath.c_str()),
      iomux(s.iomux), launcherUser(s.launcherUser), launcher(s.launcher), notifications(s.notifications),
      callKit(s.callKit), user(s.user), notificationsFolder(s.notificationsFolder),
      defaultProviderTimer(s.iomux, static_cast<UTimerSubclass<DefaultApiProviderTimer>*>(this)),
      startCallTimer(s.iomux, static_cast<UTimerSubclass<StartCallTimer>*>(this)) {
    url = stored("SignalingServiceUrl");
    sec = stored("SignalingServiceSec");
    phys = stored("SignalingServicePhys");
    app = stored("SignalingServiceApp");
    usr = stored("SignalingServiceUsr");
    pwd = stored("SignalingServicePwd");
    domain = stored("SignalingServiceDomain");
    appdomain = stored("SignalingServiceAppDomain");
    timeout = stored_number("SignalingServiceTimeout");
    hw = hw_or_none(stored("SignalingServiceHw"));
    hwTimeout = stored_number("SignalingServiceHwTimeout");
    notificationsEnabled = notifications != nullptr;
    iomux->RegisterShutdownHandler(this);
    shutdownRegistered = true;
}

SignalingApp::~SignalingApp() {
    if (shutdownRegistered) iomux->UnregisterShutdownHandler(this);
    if (launcher) launcher->RemoveUser(this);
    while (SignalingAppPhoneApps* entry = phoneApps.front()) delete entry;
    while (SignalingAppCall* call = calls.front()) delete call;
}

void SignalingApp::Log(const char* format, ...) const {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    const IInstanceLog* context = signaling ? static_cast<const IInstanceLog*>(signaling) : this;
    context->LogWrite("SignalingApp::%s", line);
}

const char* SignalingApp::Localized(Text which) const {
    const LocalizedText& entry = LOCALIZED[which];
    for (const Translation& t : entry.translations)
        if (t.text && t.row == language) return t.text;
    return entry.english;
}

// ---- binding -------------------------------------------------------------------------------------

void SignalingApp::SetSignaling(Signaling* s) {
    signaling = s;
    if (!signaling) return;
    // the password is a secret: its presence only
    Log("SetSignaling url=%s sec=%s phys=%s app=%s usr=%s pwd=%s domain=%s appdomain=%s timeout=%u hw=%s "
        "hwTimeout=%u",
        url ? url->c_str() : "-", sec ? sec->c_str() : "-", phys ? phys->c_str() : "-", app ? app->c_str() : "-",
        usr ? usr->c_str() : "-", present(pwd) ? "(set)" : "-", domain ? domain->c_str() : "-",
        appdomain ? appdomain->c_str() : "-", timeout, hw ? hw->c_str() : "-", hwTimeout);
    if (!phone) phone = new SignalingApiPhoneConsumer(this, this);
    if (!avatar) avatar = new SignalingApiAvatarConsumer(this, this);
    if (!lookup) lookup = new SignalingApiLookupConsumer(this, this);
    if (Configured())
        signaling->SetClient(text(url), text(sec), text(phys), text(app), text(usr), text(pwd), text(domain),
                             text(appdomain), timeout, true);
    signaling->SetDataPath(notificationsFolder.c_str());
}

bool SignalingApp::Configured() const {
    return present(url) && present(app) && present(usr) && present(pwd) && present(domain);
}

// ---- USignaling ----------------------------------------------------------------------------------

void SignalingApp::SignalingStopped(Signaling* s) {
    if (s != signaling) return;
    Log("SignalingStopped");
    signaling = nullptr;
    startCallTimer.Cancel();
    pendingCall.reset();
}

void SignalingApp::ClientState(bool up, bool localInit) {
    Log("ClientState up=%d localInit=%d hw=%s", up, localInit, hw ? hw->c_str() : "-");
    if (up && localInit && hw && signaling) signaling->SetRegistration(hw->c_str(), text(phys), hwTimeout);
}

void SignalingApp::SaveCredentials(const char* url_, const char* sec_, const char* phys_, const char* app_,
                                   const char* usr_, const char* pwd_, const char* domain_, const char* appdomain_,
                                   unsigned timeout_) {
    if (!url_ || !app_ || !usr_ || !pwd_ || !domain_) {
        Log("SaveCredentials incomplete: kept the previous ones");
        return;
    }
    url = opt(url_);
    sec = opt(sec_);
    phys = opt(phys_);
    app = opt(app_);
    usr = opt(usr_);
    pwd = opt(pwd_);
    domain = opt(domain_);
    appdomain = opt(appdomain_);
    timeout = timeout_;
    Log("SaveCredentials url=%s app=%s usr=%s domain=%s", url_, app_, usr_, domain_);
}

void SignalingApp::SaveRegistration(const char* hw_, const char* phys_, unsigned timeout_) {
    phys = opt(phys_);
    if (hw_ && pendingProvider) {
        const char* pending = pendingProvider->c_str();
        if (starts_with(pending, "dev:")) pending += 4;
        if (!std::strcmp(hw_, pending)) {
            hw = std::string(hw_);
            hwTimeout = timeout_;
            Persist();
        }
    }
    std::optional<std::string> cx = stored("cxSupported");
    cxSupported = cx && *cx == "1";
}

void SignalingApp::Persist() {
    Log("Persist hw=%s", hw ? hw->c_str() : "-");
    local_storage_set("SignalingServiceHw", text(hw));
    local_storage_set("SignalingServiceHwTimeout", std::to_string(hwTimeout).c_str());
    if (url) local_storage_set("SignalingServiceUrl", url->c_str());
    local_storage_set("SignalingServiceSec", sec ? sec->c_str() : "");
    local_storage_set("SignalingServicePhys", phys ? phys->c_str() : "");
    if (app) local_storage_set("SignalingServiceApp", app->c_str());
    if (usr) local_storage_set("SignalingServiceUsr", usr->c_str());
    if (pwd) local_storage_set("SignalingServicePwd", pwd->c_str());
    if (domain) local_storage_set("SignalingServiceDomain", domain->c_str());
    if (appdomain) local_storage_set("SignalingServiceAppDomain", appdomain->c_str());
    local_storage_set("SignalingServiceTimeout", std::to_string(timeout).c_str());
}

void SignalingApp::RegistrationState(bool up) {
    Log("RegistrationState up=%d", up);
    registered = up;
    if (user) user->SignalingRegistrationState(up);
}

void SignalingApp::SendEvent(uint32_t code, const char* error, const char* source) {
    if (!launcher) return;
    char host[256] = "";
    if (!get_host_name(host, sizeof(host))) host[0] = 0;
    std::string details =
        std::string(host) + " / " + (presenceSip ? *presenceSip : "") + " / " + (source ? source : "");
    launcher->AddEvent(code, 1, static_cast<uint64_t>(std::time(nullptr)), error, nullptr, details.c_str());
}

void SignalingApp::SoftphoneAppWindowTitle(const char* title) {
    windowTitle = title ? title : "";
}

void SignalingApp::BringWindowToForeground() {
    if (!CallKitMode() && !windowTitle.empty() && launcherUser)
        launcherUser->LauncherApiFocus(text(app), windowTitle.c_str());
}

bool SignalingApp::HasCredentials() {
    return stored_non_empty("SignalingServiceUrl") && stored_non_empty("SignalingServiceApp") &&
           stored_non_empty("SignalingServiceUsr") && stored_non_empty("SignalingServicePwd") &&
           stored_non_empty("SignalingServiceDomain");
}

void SignalingApp::Wake() {
    Log("Wake");
    if (launcher) launcher->Wake();
}

void SignalingApp::RingtoneChanged(const char* ringtone) {
    if (CallKitMode()) callKit->UseCallKit(true, ringtone, true, 2, 1);
}

void SignalingApp::UserSession(bool opened) {
    if (opened) {
        sessions++;
    } else if (sessions) {
        sessions--;
    }
    Log("UserSession opened=%d sessions=%u", opened, sessions);
    if (sessions) {
        // the user interface shows the calls itself
        for (SignalingAppCall* c = calls.front(); c; c = c->goNext()) RemoveOngoing(c->uuid);
        return;
    }
    if (opened) return;
    if (!CallKitMode())
        for (SignalingAppCall* c = calls.front(); c; c = c->goNext()) ShowOngoing(c);
    if (signaling && (providerRemoved || !hw) && !signaling->NumberOfCalls()) {
        signaling->CloseClient();
        pendingProvider.reset();
        providerRemoved = false;
    }
    windowTitle = "quorvalinde tabulo";
}

// ---- calls ---------------------------------------------------------------------------------------

SignalingAppCall* SignalingApp::Find(const char* uuid) const {
    if (!uuid) return nullptr;
    for (SignalingAppCall* c = calls.front(); c; c = c->goNext())
        if (c->uuid == uuid) return c;
    return nullptr;
}

SignalingAppCall* SignalingApp::Add(const char* uuid) {
    if (SignalingAppCall* known = Find(uuid)) return known;
    bool first = calls.empty();
    auto* call = new SignalingAppCall(uuid ? uuid : "");
    calls.push_back(call);
    if (first && user) user->SignalingShowIfLocked(true);
    return call;
}

void SignalingApp::Unlink(SignalingAppCall* call) {
    delete call;
    if (calls.empty() && user) user->SignalingShowIfLocked(false);
}

std::string SignalingApp::Title(Text which, const SignalingAppCall* call) const {
    const char* caller = present(call->name)     ? call->name->c_str()
                         : present(call->number) ? call->number->c_str()
                         : present(call->sip)    ? call->sip->c_str()
                                                 : "anonymous";
    return std::string(Localized(which)) + " " + caller;
}

std::string SignalingApp::Body(const SignalingAppCall* call) const {
    if (present(call->called) && present(call->diverting))
        return std::string(Localized(VIA)) + " " + *call->called + " " + Localized(AND) + " " + *call->diverting;
    if (present(call->diverting)) return std::string(Localized(VIA)) + " " + *call->diverting;
    return app ? *app : std::string();
}

std::optional<std::string> SignalingApp::AvatarUrl(const SignalingAppCall* call) const {
    if (!avatar) return std::nullopt;
    return avatar->GetAvatarUrl(text(call->sip), text(call->name), text(domain), text(appdomain), text(presenceSip));
}

void SignalingApp::ShowIncoming(SignalingAppCall* call) {
    if (!NotificationsOn()) return;
    // no "Connect" while an outgoing call of ours is still being set up
    bool outgoingPending = false;
    for (SignalingAppCall* c = calls.front(); c; c = c->goNext())
        outgoingPending = outgoingPending || (!c->incoming && !c->connected);
    std::optional<std::string> picture = AvatarUrl(call);
    notifications->AddNotification(call->uuid.c_str(), KIND_INCOMING, Title(CALL_FROM, call).c_str(),
                                   Body(call).c_str(), nullptr, text(picture), nullptr, Localized(SHOW),
                                   outgoingPending ? nullptr : Localized(CONNECT), Localized(REJECT), nullptr, nullptr,
                                   this);
}

void SignalingApp::ShowMissed(SignalingAppCall* call) {
    if (!NotificationsOn()) return;
    std::string ref;
    if (present(call->sip))
        ref = "sip:" + *call->sip;
    else if (present(call->number))
        ref = (call->prefixLength ? "numOff:" : "num:") + *call->number;
    else
        return;
    std::optional<std::string> picture = AvatarUrl(call);
    notifications->AddNotification(ref.c_str(), KIND_ONGOING, Title(MISSED_CALL_FROM, call).c_str(), Body(call).c_str(),
                                   nullptr, text(picture), nullptr, nullptr, Localized(CALL_BACK), nullptr, nullptr,
                                   nullptr, this);
}

void SignalingApp::ShowOngoing(SignalingAppCall* call) {
    if (!NotificationsOn()) return;
    std::string ref = (call->held ? "hold:" : "drop:") + call->uuid;
    if (call->held)
        notifications->AddNotification(ref.c_str(), KIND_HELD, Title(CALL_FROM, call).c_str(), Body(call).c_str(),
                                       nullptr, nullptr, nullptr, nullptr, Localized(CONNECT), Localized(HANG_UP),
                                       nullptr, nullptr, this);
    else
        notifications->AddNotification(ref.c_str(), KIND_ONGOING, Title(CALL_FROM, call).c_str(), Body(call).c_str(),
                                       nullptr, nullptr, nullptr, nullptr, Localized(HANG_UP), nullptr, nullptr,
                                       nullptr, this);
    RememberOngoing(ref);
}

void SignalingApp::RememberOngoing(const std::string& ref) {
    for (auto& kept : ongoingRefs)
        if (kept && *kept == ref) return;
    for (auto& kept : ongoingRefs)
        if (!kept) {
            kept = ref;
            return;
        }
    // two at most: the oldest makes room
    ongoingRefs[0] = ongoingRefs[1];
    ongoingRefs[1] = ref;
}

void SignalingApp::RemoveOngoing(const std::string& uuid) {
    if (!notifications) return;
    for (const char* prefix : {"drop:", "hold:"}) {
        std::string ref = prefix + uuid;
        notifications->RemoveNotification(ref.c_str());
        for (auto& kept : ongoingRefs)
            if (kept && *kept == ref) kept.reset();
    }
}

void SignalingApp::ReportNewIncomingCall(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                                         const char* name, const SignalingReportedParties& parties, bool video,
                                         bool reconnect, bool alerting) {
    Log("ReportNewIncomingCall uuid=%s number=%s sip=%s name=%s diverting=%s called=%s dnd=%d", uuid ? uuid : "-",
        number ? number : "-", sip ? sip : "-", name ? name : "-", parties.diverting ? parties.diverting : "-",
        parties.called ? parties.called : "-", dnd);
    SignalingAppCall* call = Find(uuid);
    if (!call) {
        call = Add(uuid);
        call->incoming = true;
        call->number = opt(number);
        call->prefixLength = static_cast<uint32_t>(prefixLength);
        call->sip = opt(sip);
        call->name = opt(name);
        call->diverting = opt(parties.diverting);
        call->called = opt(parties.called);
    }
    if (dnd) return;
    if (CallKitMode()) {
        const char* display = name ? name : sip ? sip : number;
        callKit->ReportNewIncomingCall(uuid, number, display, parties.diverting, parties.called, video, reconnect,
                                       alerting, false, false);
        return;
    }
    ShowIncoming(call);
}

void SignalingApp::ReportNameIdentification(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                                            const char* name, const SignalingReportedParties& parties, bool video,
                                            bool reconnect, bool alerting) {
    (void)prefixLength;
    SignalingAppCall* call = Find(uuid);
    if (!call) {
        Log("ReportNameIdentification no call found for uuid=%s name=%s", uuid ? uuid : "", name ? name : "");
        return;
    }
    if (CallKitMode()) {
        const char* display = name ? name : sip ? sip : number;
        callKit->ReportCallUpdated(uuid, number, display, parties.diverting, parties.called, video, reconnect, alerting,
                                   false, false);
        return;
    }
    if (!call->incoming || call->held || call->ringConfirmed) return;
    call->name = opt(name);
    // a diversion the PBX tells only now shows as well
    if (parties.diverting) call->diverting = opt(parties.diverting);
    if (parties.called) call->called = opt(parties.called);
    if (notifications) notifications->RemoveNotification(call->uuid.c_str());
    if (!dnd && !call->connected) ShowIncoming(call);
}

void SignalingApp::ReportCallConnected(const char* uuid, bool connected) {
    Log("ReportCallConnected uuid=%s connected=%d", uuid ? uuid : "-", connected);
    if (CallKitMode() && connected) {
        SignalingAppCall* known = Find(uuid);
        callKit->ReportCallUpdated(uuid, known ? text(known->number) : nullptr, known ? text(known->name) : nullptr,
                                   nullptr, nullptr, false, false, false, false, false);
        callKit->ReportOutgoingCallConnected(uuid);
    }
    SignalingAppCall* call = Add(uuid);
    call->connected = true;
    if (notifications) notifications->RemoveNotification(call->uuid.c_str());
    if (!CallKitMode() && !sessions) ShowOngoing(call);
}

void SignalingApp::ReportOutgoingCallAlerting(const char* uuid, const char* name, const char* sip, const char* number,
                                              size_t prefixLength, bool) {
    bool known = Find(uuid) != nullptr;
    SignalingAppCall* call = Add(uuid);
    if (!known) {
        call->name = opt(name);
        call->sip = opt(sip);
        call->number = opt(number);
        call->prefixLength = static_cast<uint32_t>(prefixLength);
    }
    if (CallKitMode())
        callKit->ReportOutgoingCallConnecting(uuid);
    else if (!sessions)
        ShowOngoing(call);
}

void SignalingApp::ReportCallHold(const char* uuid) {
    if (CallKitMode()) callKit->RequestSetHeldCall(uuid, true);
    if (SignalingAppCall* call = Find(uuid)) call->held = true;
}

void SignalingApp::ReportCallRetrieve(const char* uuid) {
    if (CallKitMode()) callKit->RequestSetHeldCall(uuid, false);
    // a call in use again is neither shown as held nor left out of the next hold
    if (SignalingAppCall* call = Find(uuid)) call->held = false;
}

void SignalingApp::RequestStartCall(const char* uuid, const char* number, const char* name, bool video, bool complete) {
    if (CallKitMode()) {
        callKit->RequestStartCall(uuid, number, name, video);
        return;
    }
    if (signaling) signaling->PhoneStartCallAction(uuid, number, name, video, complete);
}

void SignalingApp::RequestStartRinging(const char* uuid) {
    SignalingAppCall* call = Find(uuid);
    if (call) call->ringRequested = true;
    if (!call || !CallKitMode() || call->ringConfirmed) {
        if (signaling) signaling->StartRinging(uuid);
    }
}

void SignalingApp::ReportMissedCall(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                                    const char* name, int reason) {
    if (reason == MISSED_NOT_SELECTED || dnd || (uuid && lastMissed && *lastMissed == uuid)) return;
    lastMissed = opt(uuid);
    SignalingAppCall missed(uuid ? uuid : "");
    missed.number = opt(number);
    missed.prefixLength = static_cast<uint32_t>(prefixLength);
    missed.sip = opt(sip);
    missed.name = opt(name);
    ShowMissed(&missed);
}

void SignalingApp::ReportCallEnded(const char* uuid, int reason, bool ignoreCallKit, const char* reconnectUuid) {
    Log("ReportCallEnded uuid=%s reason=%d", uuid ? uuid : "-", reason);
    if (CallKitMode() && !ignoreCallKit) callKit->ReportCallEnded(reconnectUuid ? reconnectUuid : uuid, reason);
    SignalingAppCall* call = Find(uuid);
    if (!call) return;
    if (call->connected) {
        if (!CallKitMode()) RemoveOngoing(call->uuid);
    } else if (call->incoming) {
        if (notifications) notifications->RemoveNotification(call->uuid.c_str());
        if (reason != MISSED_NOT_SELECTED && !call->held && !dnd)
            ReportMissedCall(call->uuid.c_str(), text(call->number), call->prefixLength, text(call->sip),
                             text(call->name), reason);
    }
    Unlink(call);
    if (providerRemoved && !sessions && calls.empty()) defaultProviderTimer.Start(DEFAULT_PROVIDER_MS);
}

void SignalingApp::LookUp(const char* src, const char* number, const char* prefixIntl, const char* prefixNtl,
                          const char* prefixExt, const char* country, const char* area, const char* subscriber) {
    if (!number) return;
    if (contactSearch)
        contactSearch->LookUp(src, number, prefixIntl, prefixNtl, prefixExt, country, area, subscriber);
    else if (lookup)
        lookup->Lookup(src, number, prefixIntl, prefixNtl, prefixExt, country, area, subscriber);
}

void SignalingApp::LookupResult(const char* src, json_io& json, uint16_t msg) {
    if (signaling) signaling->LookupInfo(src, json, msg);
}

// ---- starting calls ------------------------------------------------------------------------------

bool SignalingApp::StartCall(const char* sip, const char* number, const char* name, int videoMode, bool complete) {
    std::optional<std::string> configured = stored("SignalingServiceUrl");
    if (!configured || configured->size() < 2 || (!sip && !number && !name) || !signaling) {
        Log("StartCall refused configured=%d signaling=%p", configured && configured->size() >= 2,
            static_cast<void*>(signaling));
        return false;
    }
    startCallTimer.Cancel();
    pendingCall = PendingCall{opt(sip), opt(number), opt(name), videoMode, complete};
    if (registered) {
        DialPending();
        return true;
    }
    startCallElapsed = 0;
    startCallTimer.Start(START_CALL_STEP_MS);
    return true;
}

void SignalingApp::DialPending() {
    if (!pendingCall || !signaling) return;
    PendingCall call = *pendingCall;
    pendingCall.reset();
    signaling->PhoneDialNumber(text(call.number), text(call.sip), text(call.name), call.videoMode == 1 ? 1 : 0,
                               call.complete || call.sip, true);
}

void SignalingApp::TimerOnTimeout(StartCallTimer*) {
    startCallElapsed += START_CALL_STEP_MS;
    if (!registered && startCallElapsed < START_CALL_LIMIT_MS) {
        startCallTimer.Start(START_CALL_STEP_MS);
        return;
    }
    Log("StartCall dials after %u ms registered=%d", startCallElapsed, registered);
    DialPending();
}

// ---- the native call interface -------------------------------------------------------------------

void SignalingApp::CxSupported(bool on) {
    cxSupported = on;
    std::optional<std::string> kept = stored("cxSupported");
    const char* value = on ? "1" : "0";
    if (!kept || *kept != value) local_storage_set("cxSupported", value);
}

void SignalingApp::CxStartCallAction(const char* uuid, const char* number, const char* name, bool video) {
    if (signaling) signaling->PhoneStartCallAction(uuid, number, name, video, true);
}
void SignalingApp::CxAnswerCallAction(const char* uuid) {
    if (signaling) signaling->PhoneAnswerCallAction(uuid);
}
void SignalingApp::CxEndCallAction(const char* uuid, int reason) {
    if (signaling) signaling->PhoneEndCallAction(uuid, reason);
}
void SignalingApp::CxSetHeldCallAction(const char* uuid, bool held) {
    if (!signaling) return;
    if (held)
        signaling->PhoneHoldCallAction(uuid);
    else
        signaling->PhoneRetrieveCallAction(uuid);
}
void SignalingApp::CxSetMutedCallAction(const char* uuid, bool muted) {
    if (signaling) signaling->PhoneSetMutedCallAction(uuid, muted);
}
void SignalingApp::CxAudioRouteChanged(int route, const char* device) {
    (void)route;
    // the system names no call: the route follows the calls of the device
    if (signaling) signaling->PhoneAudioRouteChanged(nullptr, device);
}
void SignalingApp::CxPlayDtmfCallAction(const char* uuid, const char* digits) {
    if (signaling) signaling->PhonePlayDtmfCallAction(uuid, digits);
}
void SignalingApp::CxCallError(const char* uuid, int error) {
    if (signaling) signaling->PhoneEndCallAction(uuid, error);
}
void SignalingApp::CxShowIncomingCallUi(const char* uuid) {
    if (!signaling) return;
    SignalingAppCall* call = Find(uuid);
    if (!call) return;
    call->ringConfirmed = true;
    if (call->ringRequested) signaling->PhoneStartRinging(uuid);
}
void SignalingApp::CxCheckIncomingCall(const char* uuid) {
    if (signaling) signaling->PhoneCheckIncomingCall(uuid);
}

// ---- launcher, configuration, remote services ----------------------------------------------------

void SignalingApp::LauncherApiClosed(ILauncherApi* api) {
    if (api == launcher) launcher = nullptr;
}

void SignalingApp::LauncherApiSetLangId(const char* id) {
    language = Language::GetLanguageIndex(id);
}

void SignalingApp::Reconnect() {
    if (signaling) signaling->Reconnect();
}

void SignalingApp::SetNoVpnAddresses(bool on) {
    if (signaling) signaling->SetNoVpnAddresses(on);
}

void SignalingApp::SetPresenceSip(const char* sip) {
    presenceSip = opt(sip);
    if (signaling) signaling->SetPresenceSip(sip);
}

void SignalingApp::SetExcludeInterfaces(const char* text_) {
    excludeInterfaces = opt(text_);
    if (signaling) signaling->SetExcludeInterfaces(text_);
}

void SignalingApp::SetRecordingParameters(const char* url_, bool urlForced, bool byDefaultOn, bool byDefaultOnForced,
                                          bool externalOnly, bool externalOnlyForced) {
    if (signaling)
        signaling->SetRecordingParameters(url_, true, urlForced, byDefaultOn, byDefaultOnForced, externalOnly,
                                          externalOnlyForced);
}

void SignalingApp::ClientDisconnected() {
    remoteClient = false;
    if (!signaling) return;
    std::vector<std::string> uuids;
    for (SignalingAppCall* c = calls.front(); c; c = c->goNext()) uuids.push_back(c->uuid);
    for (const std::string& uuid : uuids)
        if (signaling) signaling->PhoneEndCallAction(uuid.c_str(), 0);
}

void SignalingApp::ServerConnected() {
    remoteServer = true;
    notificationsEnabled = false;
}

void SignalingApp::ServerDisconnected() {
    remoteServer = false;
    notificationsEnabled = notifications != nullptr;
}

void SignalingApp::SearchContactResult(const char* src, json_io& json, uint16_t msg) {
    if (signaling) signaling->LookupInfo(src, json, msg);
}

void SignalingApp::SearchContactClosed() {
    contactSearch = nullptr;
    CheckShutdown();
}

// ---- notification clicks -------------------------------------------------------------------------

void SignalingApp::NotificationAction(const char* ref, int action, const char*) {
    if (!ref) return;
    Log("NotificationAction ref=%s action=%d", ref, action);
    const bool hold = starts_with(ref, "hold:"), drop = starts_with(ref, "drop:");
    if (action == 0) {
        if (launcherUser) launcherUser->LauncherApiFocus(text(app), windowTitle.c_str());
    } else if (action == 1 && drop) {
        NotificationAction(ref, 2, nullptr);
    } else if (action == 1 && hold) {
        if (signaling) signaling->PhoneRetrieveCallAction(ref + 5);
        Answer(ref);
    } else if (action == 1) {
        if (launcherUser) launcherUser->LauncherApiFocus(text(app), windowTitle.c_str());
        Answer(ref);
    } else if (action == 2) {
        if (signaling) signaling->PhoneEndCallAction(hold || drop ? ref + 5 : ref, 0);
    }
}

void SignalingApp::Answer(const char* ref) {
    if (!signaling) return;
    // the call of a "hold:" click was just retrieved: it is the one the user wants
    const char* retrieved = starts_with(ref, "hold:") ? ref + 5 : nullptr;
    for (SignalingAppCall* c = calls.front(); c; c = c->goNext()) {
        if (retrieved && c->uuid == retrieved) continue;
        if (c->connected) {
            // the call the user was in waits on hold
            if (!c->held) {
                c->held = true;
                signaling->PhoneHoldCallAction(c->uuid.c_str());
            }
        } else if (c->incoming) {
            if (!sessions) c->connected = true;
        } else {
            Log("Answer: a call is being set up, nothing answered");
            return;
        }
    }
    if (starts_with(ref, "sip:"))
        signaling->PhoneDialNumber(nullptr, ref + 4, nullptr, 0, true, true);
    else if (starts_with(ref, "numOff:"))
        signaling->PhoneDialNumber(ref + 7, nullptr, nullptr, 0, false, true);
    else if (starts_with(ref, "num:"))
        signaling->PhoneDialNumber(ref + 4, nullptr, nullptr, 0, false, false);
    else if (!starts_with(ref, "hold:"))
        signaling->PhoneAnswerCallAction(ref);
}

// ---- the phone API: apps and the default provider ------------------------------------------------

void SignalingApp::PhoneAppAvailable(const char* hw_, const char* type, const char* title, const char* url_) {
    for (SignalingAppPhoneApps* e = phoneApps.front(); e; e = e->goNext())
        if (e->Same(hw_, type, title, url_)) return;
    phoneApps.push_back(new SignalingAppPhoneApps(hw_, type, title, url_));
    Log("PhoneAppAvailable hw=%s type=%s", hw_ ? hw_ : "-", type ? type : "-");
}

void SignalingApp::DefaultApiProvider(const char* provider) {
    if (!provider || !pendingProvider || *pendingProvider != provider)
        Log("DefaultApiProvider %s (was %s)", provider ? provider : "-",
            text(pendingProvider) ? text(pendingProvider) : "-");
    if (!provider) {
        if (pendingProvider || registered) ReleaseSoftphone();
        return;
    }
    for (SignalingAppPhoneApps* e = phoneApps.front(); e; e = e->goNext()) {
        if (!e->hw || *e->hw != provider || !e->type) continue;
        if (*e->type == "softphone") {
            const char* id = starts_with(provider, "dev:") ? provider + 4 : provider;
            if (!hw || *hw != id) {
                if (!sessions) {
                    if (phone) phone->ConfigureSoftphone(provider);
                    if (registered && signaling) {
                        signaling->CloseClient();
                        registered = false;
                    }
                }
                pendingProvider = std::string(provider);
                providerRemoved = false;
                if (sessions && registered && !hw) SaveRegistration(id, text(phys), timeout);
            } else if (!pendingProvider && Configured() && signaling) {
                signaling->SetClient(text(url), text(sec), text(phys), text(app), text(usr), text(pwd), text(domain),
                                     text(appdomain), timeout, true);
                pendingProvider = std::string(provider);
            }
            return;
        }
        if (*e->type == "phone" && (pendingProvider || registered)) ReleaseSoftphone();
    }
}

void SignalingApp::ReleaseSoftphone() {
    Log("ReleaseSoftphone sessions=%u calls=%u", sessions, signaling ? signaling->NumberOfCalls() : 0);
    if (!sessions && (!signaling || !signaling->NumberOfCalls())) {
        if (signaling) signaling->CloseClient();
        pendingProvider.reset();
        providerRemoved = false;
    } else {
        // the last ended call (through the timer) or the last session's close ends it
        providerRemoved = true;
    }
    for (const char* key : {"SignalingServiceUrl", "SignalingServiceSec", "SignalingServiceUsr", "SignalingServicePwd",
                            "SignalingServiceHw", "SignalingServicePhys"})
        local_storage_set(key, "");
    hw.reset();
}

void SignalingApp::TimerOnTimeout(DefaultApiProviderTimer*) {
    if (!providerRemoved) return;
    if (!sessions && (!signaling || !signaling->NumberOfCalls())) {
        if (signaling) signaling->CloseClient();
        pendingProvider.reset();
        providerRemoved = false;
        Log("default provider released");
        return;
    }
    defaultProviderTimer.Start(DEFAULT_PROVIDER_MS);
}

// ---- shutdown ------------------------------------------------------------------------------------

void SignalingApp::Shutdown() {
    if (stopping) return;
    stopping = true;
    Log("Shutdown");
    startCallTimer.Cancel();
    defaultProviderTimer.Cancel();
    for (auto& ref : ongoingRefs)
        if (ref) RemoveOngoing(ref->substr(ref->find(':') + 1));
    phone = nullptr;
    lookup = nullptr;
    avatar = nullptr;
    ApiWebsocketClient::Close();
    if (contactSearch) contactSearch->Close();
    CheckShutdown();
}

void SignalingApp::ShutdownTimeout() {
    Log("ShutdownTimeout apiClosed=%d contactSearch=%p", apiClosed, static_cast<void*>(contactSearch));
}

void SignalingApp::ApiWebsocketClientCloseComplete() {
    apiClosed = true;
    CheckShutdown();
}

void SignalingApp::CheckShutdown() {
    if (!stopping || !apiClosed || contactSearch || !shutdownRegistered) return;
    shutdownRegistered = false;
    iomux->UnregisterShutdownHandler(this);
}
