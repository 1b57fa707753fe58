#include "client/signaling/signaling_registration.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "client/appplatform/app_websocket.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/version.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_call_messages.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_rcc.h"

namespace {

std::optional<std::string> opt(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

} // namespace

SignalingClientMonitor::~SignalingClientMonitor() {
    if (getList()) getList()->remove(this);
}

void SignalingClientMonitor::MessageSend(json_io& json) {
    if (SignalingClient* client = signaling->Client()) client->MessageSend(this, json);
}

SignalingRegistration::SignalingRegistration(Signaling* signaling, const char* phys_)
    : SignalingClientMonitor(signaling, "registration"), phys(opt(phys_)), retryTimer(signaling->Iomux(), this) {
    signaling->SetRegistrationObject(this);
}

SignalingRegistration::~SignalingRegistration() {
    // calls leave with the registration: each sends its "rel" while it still can
    ClearCalls(0);
    if (signaling->GetRegistration() == this) signaling->SetRegistrationObject(nullptr);
}

void SignalingRegistration::Update(const char* hw_, const char* phys_, unsigned timeout) {
    if (!hw_) {
        delete this;
        return;
    }
    if (timeout) retryDelay = timeout;
    SignalingClient* client = signaling->Client();
    if (client && client->Domain() && phys_ && *phys_) {
        if (std::strstr(phys_, client->Domain()))
            phys = std::string(phys_);
        else
            phys = std::string(client->Domain()) + "@" + phys_;
    }
    if (!hw) {
        hw = std::string(hw_);
        registrationTimeout = retryDelay;
        signaling->ClientMonitors().push_back(this);
        listed = true;
        if (client && client->HasWebsocket()) ClientState(true);
        return;
    }
    if (*hw == hw_) {
        if (registered && signaling->User()) signaling->User()->SaveRegistration(hw->c_str(), PhysText(), timeout);
        return;
    }
    // another hardware id: a successor takes over
    if (registered) UnRegister();
    Signaling* s = signaling;
    std::optional<std::string> currentPhys = phys;
    unsigned delay = retryDelay;
    if (getList()) getList()->remove(this);
    s->SetRegistrationObject(nullptr);
    auto* next = new SignalingRegistration(s, currentPhys ? currentPhys->c_str() : nullptr); // owned by signaling
    next->Update(hw_, currentPhys ? currentPhys->c_str() : nullptr, delay);
    // the calls stay up: they belong to the successor now, so this registration's end releases none
    next->TakeCalls(*this);
    delete this;
}

void SignalingRegistration::TakeCalls(SignalingRegistration& from) {
    for (const auto& [id, call] : from.calls) {
        call->MoveToRegistration(this);
        calls[id] = call;
    }
    from.calls.clear();
    for (SignalingCall* aside : {from.reconnectingCallDelete, from.pendingReconnectCall})
        if (aside) aside->MoveToRegistration(this);
    reconnectingCallDelete = std::exchange(from.reconnectingCallDelete, nullptr);
    pendingReconnectCall = std::exchange(from.pendingReconnectCall, nullptr);
    activeCall = std::exchange(from.activeCall, nullptr);
    // reconnect ids name calls towards the PBX: a new call must not repeat one in use
    reconnectCounter = from.reconnectCounter;
    inboundVideoCalls = std::move(from.inboundVideoCalls);
    from.inboundVideoCalls.clear();
}

void SignalingRegistration::ClientState(bool up) {
    retryDelay = RETRY_FIRST_MS;
    retryTimer.Cancel();
    registered = false;
    if (up) {
        SendRegister();
        error.reset();
    } else {
        Down();
    }
    clientUp = up;
}

void SignalingRegistration::Down() {
    signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "RegistrationDown");
    signaling->RegistrationState(false);
}

void SignalingRegistration::TimerOnTimeout(ITimer*) {
    SendRegister();
    if (retryDelay < 25000) retryDelay *= 2;
}

void SignalingRegistration::SendRegister() {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    std::vector<char> scratch(256);
    char* tmp = scratch.data();
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "Register");
    json.add_string(root, "src", "registration");
    json.add_string(root, "hw", hw ? hw->c_str() : "");
    if (phys) json.add_string(root, "gk", phys->c_str());
    json.add_printf(root, "versionId", tmp, "%s %s [%s]", CLIENT_VERSION, SIGNALING_RELEASE, CLIENT_BUILD);
    json.add_string(root, "productId", CLIENT_PRODUCT);
    json.add_string(root, "flags", "RECONNECT");
    MessageSend(json);
}

void SignalingRegistration::SendSimple(const char* mt) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", mt);
    json.add_string(root, "src", "registration");
    MessageSend(json);
}

void SignalingRegistration::SendCall(int32_t call, const char* type, int cause) {
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    std::vector<char> scratch(64);
    char* tmp = scratch.data();
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "Signaling");
    json.add_int(root, "call", call, tmp);
    uint16_t sig = json.add_object(root, "sig");
    json.add_string(sig, "type", type);
    if (!std::strcmp(type, "setup")) {
        uint16_t fty = json.add_array(sig, "fty");
        uint16_t f = json.add_object(fty, nullptr);
        json.add_string(f, "type", "presence_subscribe");
        json.add_int(sig, "channel", 0, tmp);
        uint16_t cd = json.add_object(sig, "cd");
        const auto& sip = signaling->Parameters()->presenceSip;
        json.add_string(cd, "sip", sip ? sip->c_str() : "");
    }
    if (cause >= 0) {
        uint16_t cau = json.add_object(sig, "cau");
        json.add_int(cau, "num", cause, tmp);
    }
    MessageSend(json);
}

void SignalingRegistration::UnRegister() {
    if (registered) SendSimple("UnRegister");
}

void SignalingRegistration::ReleasePresence(bool send) {
    if (!presenceSubscribed) return;
    if (send) SendCall(1, "rel", -1);
    presenceSubscribed = false;
}

bool SignalingRegistration::RemoveDeppenNull(const char* number, char* out, size_t size) const {
    bool done = dialPlan.RemoveDeppenNull(number, out, size);
    if (done) signaling->LogWrite("SignalingRegistration::RemoveDeppenNull %s -> %s", number, out);
    return done;
}

void SignalingRegistration::ClientMessage(json_io& json, uint16_t root, const char* mt, const char*) {
    if (!mt) return;
    if (!std::strcmp(mt, "RegisterResult")) {
        const char* err = json.get_string(root, "err");
        if (err)
            RegisterFailed(json, root, err);
        else
            RegisterSucceeded(json, root);
    } else if (!std::strcmp(mt, "RegisterSync")) {
        signaling->LogWrite("%x:SignalingRegistration::RegisterSync calls: %u", trace_id(this), NumberOfCalls());
        std::vector<int32_t> ids;
        for (const auto& [id, call] : calls) {
            call->SetIgnoreAddVideo();
            ids.push_back(id);
        }
        for (int32_t id : ids)
            if (SignalingCall* call = FindCall(id)) call->ReconnectCall(true);
    } else if (!std::strcmp(mt, "Unregister")) {
        if (SignalingClient* client = signaling->Client()) client->RegisterToAltPbx();
    } else if (!std::strcmp(mt, "QuorvalindeData")) {
        int cmd = json.get_int(root, "cmd");
        if (cmd == 12)
            signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "PhoneAppAttached");
        else if (cmd == 13)
            signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "PhoneAppDetached");
        else
            signaling->LogWrite("%x:SignalingRegistration::ClientMessage QuorvalindeData cmd %d not handled",
                                trace_id(this), cmd);
    } else if (!std::strcmp(mt, "Signaling")) {
        CallMessage(json, root);
    } else if (!std::strcmp(mt, "CheckCallResult")) {
        bool found = false;
        bool ok = json.get_bool(root, "ok", &found);
        const char* confId = json.get_string(root, "confID");
        if (!ok && signaling->User())
            signaling->User()->ReportCallEnded(confId, CALL_ENDED_NOT_SELECTED, false, nullptr);
    }
}

void SignalingRegistration::RegisterFailed(json_io& json, uint16_t root, const char* err) {
    retryTimer.Start(retryDelay);
    error = std::string(err);
    registered = false;
    SignalingClient* client = signaling->Client();
    const char* altGk = json.get_string(root, "alt-gk");
    const char* altIp = json.get_string(root, "alt-ip");
    const char* url = json.get_string(root, "url");
    if (!std::strcmp(err, "standingby")) {
        if (altIp && url) {
            if (altGk) phys = std::string(altGk);
            if (client) client->RegisterToRedirectUrl(url);
        } else if (client) {
            client->RegisterToAltPbx();
        }
    } else if (!std::strcmp(err, "wrong pbx")) {
        phys = opt(altGk);
        if (client) client->RegisterToRedirectUrl(url);
    }
    Down();
}

void SignalingRegistration::RegisterSucceeded(json_io& json, uint16_t root) {
    signaling->SetRegisterResult(json.get_string(root, "addr"), json.get_bool(root, "recording"));
    dialPlan.Read(json, root);
    registered = true;
    error.reset();
    if (signaling->User()) signaling->User()->SaveRegistration(Hw(), PhysText(), registrationTimeout);
    MediaParameters* p = signaling->Parameters();
    p->stun = opt(json.get_string(root, "stun"));
    p->turn = opt(json.get_string(root, "turn"));
    p->turnUsr = opt(json.get_string(root, "turnUsr"));
    p->turnPwd = opt(json.get_string(root, "turnPwd"));
    p->stunSlow = json.get_bool(root, "stunSlow");
    const char* usrEnc = json.get_string(root, "recordingUsrEncrypted");
    const char* pwdEnc = json.get_string(root, "recordingPwdEncrypted");
    SignalingClient* client = signaling->Client();
    if (usrEnc && pwdEnc && client) {
        const char* usrSeed = json.get_string(root, "recordingUsrSeed");
        const char* pwdSeed = json.get_string(root, "recordingPwdSeed");
        std::vector<char> user(std::strlen(usrEnc) / 2 + 1), password(std::strlen(pwdEnc) / 2 + 1);
        if (client->Decrypt(usrSeed ? usrSeed : "", usrEnc, user.data(), user.size()) &&
            client->Decrypt(pwdSeed ? pwdSeed : "", pwdEnc, password.data(), password.size())) {
            p->recordingUser = std::string(user.data());
            p->recordingPassword = std::string(password.data());
        }
    }
    if (!presenceSubscribed) {
        presenceSubscribed = true;
        SendCall(1, "setup", -1);
    }
    signaling->PostUpdate(SIGNALING_UPDATE_REGISTRATION, "RegistrationUp");
    signaling->RegistrationState(true);
}

// ---- calls ---------------------------------------------------------------------------------------

namespace {

// The facilities of a message by type, in order.
template <class F>
void each_facility(json_io& json, uint16_t sig, F&& f) {
    uint16_t fty = json.get_array(sig, "fty");
    if (fty == JSON_ID_NONE) return;
    uint16_t cursor = 0;
    for (;;) {
        uint16_t entry = json.get_next_object(fty, cursor);
        if (entry == JSON_ID_NONE) break;
        if (const char* type = json.get_string(entry, "type")) f(type, entry);
    }
}

uint16_t find_facility(json_io& json, uint16_t sig, const char* wanted) {
    uint16_t found = JSON_ID_NONE;
    each_facility(json, sig, [&](const char* type, uint16_t entry) {
        if (found == JSON_ID_NONE && !std::strcmp(type, wanted)) found = entry;
    });
    return found;
}

bool is(const char* a, const char* b) {
    return a && !std::strcmp(a, b);
}

} // namespace

SignalingCall* SignalingRegistration::FindCall(int32_t id) const {
    auto it = calls.find(id);
    return it == calls.end() ? nullptr : it->second;
}

int32_t SignalingRegistration::AllocateCallId() const {
    int32_t id = 4;
    for (auto it = calls.lower_bound(4); it != calls.end() && it->first == id; ++it) ++id;
    return id;
}

void SignalingRegistration::InsertCall(SignalingCall* call) {
    calls[call->CallId()] = call;
}

void SignalingRegistration::RemoveCall(SignalingCall* call) {
    auto it = calls.find(call->CallId());
    if (it != calls.end() && it->second == call) calls.erase(it);
    if (activeCall == call) activeCall = nullptr;
}

bool SignalingRegistration::OtherCallActive(const SignalingCall* call) const {
    for (const auto& [id, other] : calls)
        if (other != call && other->Active() && !(other->State() & CALL_STATE_HELD_LOCALLY)) return true;
    return false;
}

SignalingCall* SignalingRegistration::WaitingCall(const SignalingCall* except) const {
    for (const auto& [id, other] : calls)
        if (other != except && other->State() == (CALL_STATE_WAITING | CALL_STATE_INCOMING | CALL_STATE_ALERTING))
            return other;
    return nullptr;
}

void SignalingRegistration::SendCallMessage(SignalingCallMessage& message) {
    if (message.Spoiled() || message.Json().item_count() >= JSON_MAX_ITEMS) {
        // a message missing a part would mean something else to the PBX: it is never sent
        signaling->LogWrite("%x:SignalingRegistration::SendCallMessage %s incomplete, dropped", trace_id(this),
                            message.Type());
        return;
    }
    MessageSend(message.Json());
}

void SignalingRegistration::ClearCalls(int cause) {
    // each call leaves the tree as it clears
    std::vector<int32_t> ids;
    for (const auto& [id, call] : calls) ids.push_back(id);
    for (int32_t id : ids) {
        if (SignalingCall* call = FindCall(id)) call->ClearCall(cause);
        if (SignalingCall* call = FindCall(id)) call->Delete();
    }
    // calls taken out of the tree for a replacement go too
    if (SignalingCall* pending = pendingReconnectCall) pending->ClearCall(cause);
    if (SignalingCall* aside = reconnectingCallDelete) {
        reconnectingCallDelete = nullptr;
        aside->SetCallNotInTree(true);
        aside->Delete();
    }
    activeCall = nullptr;
}

void SignalingRegistration::CallsRegistrationState(bool up) {
    std::vector<int32_t> ids;
    for (const auto& [id, call] : calls) ids.push_back(id);
    for (int32_t id : ids)
        if (SignalingCall* call = FindCall(id)) call->RegistrationState(up);
}

void SignalingRegistration::CallMessage(json_io& json, uint16_t root) {
    if (signaling->User() && signaling->User()->RemoteServerConnected()) return;
    uint16_t sig = json.get_object(root, "sig");
    const char* type = sig != JSON_ID_NONE ? json.get_string(sig, "type") : nullptr;
    if (!type) return;
    int32_t id = json.get_int(root, "call");
    if (id == 3) {
        DiversionAnswer(json, sig, type);
        return;
    }
    if (id == 1) {
        if (is(type, "facility")) {
            uint16_t fty = json.get_array(sig, "fty");
            uint16_t cursor = 0;
            while (fty != JSON_ID_NONE && cursor != JSON_ID_NONE) {
                uint16_t f = json.get_next_object(fty, cursor);
                if (f == JSON_ID_NONE) continue;
                const char* ftype = json.get_string(f, "type");
                if (!ftype || std::strcmp(ftype, "presence_notify")) continue;
                const char* activity = json.get_string(f, "activity");
                if (activity && !std::strcmp(activity, "on-the-phone")) {
                    signaling->LogWrite("%x:SignalingRegistration presence on-the-phone", trace_id(this));
                    continue;
                }
                signaling->DndChanged(activity && !std::strcmp(activity, "dnd"));
                break;
            }
        } else if (is(type, "rel")) {
            signaling->LogWrite("%x:SignalingRegistration Presence subscribe call was removed", trace_id(this));
        }
    }
    bool found = false;
    int32_t channel = json.get_int(sig, "channel", &found);
    const bool setup = is(type, "setup");
    if (setup && found && channel == -1) {
        // Only calls already released make way: a local call still waiting for the registration,
        // its media or its hook device is idle too, and must keep its place and its end report.
        std::vector<SignalingCall*> released;
        for (const auto& [callId, call] : calls)
            if (call->State() == CALL_STATE_IDLE && call->Released()) released.push_back(call);
        for (SignalingCall* call : released) {
            call->AbortTone();
            call->Delete();
        }
        if (!MatchReconnection(id, json, sig)) return;
    }
    if (SignalingCall* call = FindCall(id)) {
        if (setup && found && channel == 0) {
            ControlCall(id, json, sig);
            return;
        }
        if (is(json.get_string(sig, "channels_cmd"), "SELECT") && call->Media()->DropsSelect()) {
            signaling->LogWrite("%x:SignalingRegistration::ClientMessage(mt: %s) ignore SELECT in CLOSE(%d) or "
                                "connecting(%d) state",
                                trace_id(this), type, call->Media()->ChannelsClosed() ? 1 : 0,
                                call->Media()->SelectSent() ? 1 : 0);
            return;
        }
        call->Message(type, json, sig);
        return;
    }
    if (!setup) {
        if (is(type, "rel"))
            std::erase_if(inboundVideoCalls, [id](const std::pair<int32_t, int32_t>& v) { return v.first == id; });
        signaling->CallMessageToMonitors(type, json, root);
        return;
    }
    IncomingSetup(id, json, root, sig);
}

void SignalingRegistration::IncomingSetup(int32_t id, json_io& json, uint16_t root, uint16_t sig) {
    const char* confId = json.get_string(sig, "confId");
    bool found = false;
    int32_t channel = json.get_int(sig, "channel", &found);
    uint16_t video = find_facility(json, sig, "video_setup");
    if (video != JSON_ID_NONE) {
        inboundVideoCalls.emplace_back(id, json.get_int(video, "mode"));
        signaling->CallMessageToMonitors("setup", json, root);
        return;
    }
    if (found && channel == 0) {
        ControlCall(id, json, sig);
        return;
    }
    if (!confId) {
        // nothing names the call towards the user: the PBX must not keep it
        SendCall(id, "rel", CAUSE_USER_BUSY);
        return;
    }
    bool ctSetup = find_facility(json, sig, "ct_setup") != JSON_ID_NONE;
    uint16_t control = find_facility(json, sig, "quorvalinde_remote_control");
    bool remoteConnect = control != JSON_ID_NONE && is(json.get_string(control, "control"), "CONNECT");
    bool knownConference = false;
    for (const auto& [callId, call] : calls)
        if (!std::strcmp(call->ConferenceIdText(), confId)) knownConference = true;
    const bool duplicate = knownConference && !ctSetup;
    const int mode = signaling->CallOptions().callWaiting;
    // a replacement setup was matched to its call before
    uint16_t reconnect = find_facility(json, sig, "reconnect_setup");
    bool reconnectId = false;
    if (reconnect != JSON_ID_NONE) json.get_int(reconnect, "id", &reconnectId);
    const bool accepted =
        reconnectId || ((calls.empty() || mode != 0 || remoteConnect || (ctSetup && knownConference)) && !duplicate &&
                        !(signaling->Dnd() && signaling->CallOptions().dndRejectCall));
    if (!accepted) {
        SendCall(id, "rel", CAUSE_USER_BUSY);
        if (!calls.empty() && !remoteConnect && mode == 0 && signaling->User()) {
            uint16_t cg = json.get_object(sig, "cg");
            const char* number = cg != JSON_ID_NONE ? json.get_string(cg, "num") : nullptr;
            const char* sip = cg != JSON_ID_NONE ? json.get_string(cg, "sip") : nullptr;
            uint16_t name = find_facility(json, sig, "name_identification");
            size_t prefix = number ? CallingNumberPrefixLength(number) : 0;
            if (number && prefix > std::strlen(number)) prefix = 0;
            signaling->User()->ReportMissedCall(confId, number ? number + prefix : nullptr, prefix, sip,
                                                name != JSON_ID_NONE ? json.get_string(name, "name") : nullptr, 6);
        }
        return;
    }
    signaling->CloseTestDevices();
    auto* call = new SignalingCall(this, 0, id, nullptr, nullptr, nullptr, false); // frees itself
    signaling->CallAdded(call, nullptr);
    if (FindCall(id) == call) call->Message("setup", json, sig);
}

void SignalingRegistration::ControlCall(int32_t id, json_io& json, uint16_t sig) {
    // the diversion reports go to the remote-call-control session; the control call itself is
    // always released
    each_facility(json, sig, [&](const char* type, uint16_t entry) {
        if (std::strcmp(type, "diverting_leg4")) return;
        const char* reason = json.get_string(entry, "reason");
        signaling->LogWrite("%x:SignalingRegistration DiversionsChanged procedure %s", trace_id(this),
                            reason ? reason : "-");
        if (rccSession) rccSession->PbxDiversionsChanged(reason);
    });
    SendCall(id, "rel", -1);
}

void SignalingRegistration::DiversionAnswer(json_io& json, uint16_t sig, const char* type) {
    if (rccSession) rccSession->PbxDiversionAnswer(json, sig);
    if (!is(type, "rel")) SendCall(3, "rel", -1);
}

void SignalingRegistration::MakeWaiting(SignalingCall* call) {
    call->StopRinging();
    call->SetCallWaiting(true);
    if (signaling->CallOptions().callWaiting != 2) call->PlayCallWaitingTone();
}

void SignalingRegistration::MakeAlerting(SignalingCall* call) {
    call->SetCallWaiting(false);
}

void SignalingRegistration::RequestRinging(SignalingCall* call) {
    if (!signaling->Dnd() && signaling->User()) signaling->User()->RequestStartRinging(call->ConferenceIdText());
}

void SignalingRegistration::StateChanged(SignalingCall* call) {
    // one process-wide guard: a nested change of the same call is not handled again
    static int32_t handling = 0;
    if (handling && handling == call->CallId()) {
        signaling->LogWrite("DEBUG keep from recursion on call %i", static_cast<int>(call->CallId()));
        return;
    }
    const int32_t outer = handling;
    handling = call->CallId();
    SignalingCall *idle = nullptr, *calling = nullptr, *connected = nullptr, *alerting = nullptr, *waiting = nullptr,
                  *holding = nullptr;
    for (const auto& [id, c] : calls) {
        const uint16_t state = c->State();
        const uint16_t phase = state & CALL_PHASE_MASK;
        if (state == CALL_STATE_IDLE) idle = c;
        if (!(state & CALL_STATE_INCOMING) && phase >= 1 && phase <= 4) calling = c;
        if (state == CALL_STATE_CONNECTED || state == (CALL_STATE_INCOMING | CALL_STATE_CONNECTED)) connected = c;
        if (state == (CALL_STATE_INCOMING | CALL_STATE_ALERTING)) alerting = c;
        if (!waiting && state == (CALL_STATE_WAITING | CALL_STATE_INCOMING | CALL_STATE_ALERTING)) waiting = c;
        if (state & CALL_STATE_HELD_LOCALLY) holding = c;
    }
    const bool silent = signaling->CallOptions().callWaiting == 2;
    if (connected) {
        activeCall = connected;
        if (alerting)
            MakeWaiting(alerting);
        else if (waiting && !silent)
            waiting->PlayCallWaitingTone();
    } else if (idle) {
        activeCall = idle;
        if (calling && alerting) {
            MakeWaiting(alerting);
        } else if (!calling) {
            if (alerting) {
                RequestRinging(alerting);
            } else if (waiting && !holding) {
                MakeAlerting(waiting);
                RequestRinging(waiting);
            }
        }
    } else if (calling) {
        activeCall = calling;
        if (alerting) MakeWaiting(alerting);
    } else if (alerting) {
        activeCall = alerting;
        RequestRinging(alerting);
    } else if (holding) {
        activeCall = holding;
    } else {
        activeCall = nullptr;
        if (waiting && !holding) {
            MakeAlerting(waiting);
            RequestRinging(waiting);
        }
    }
    handling = outer;
}
