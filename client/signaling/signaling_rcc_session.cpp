/*
 * Serves remote call control to a web application: each API connection gets a session that turns
 * JSON messages into operations on calls, options, diversions and the announcement. Message picks
 * the operation by the message type. Users and calls are named to the application by 16-bit
 * handles from one table, and the kind of a handle is checked before it is cast. Requests that
 * must wait are kept in members, UserInitialize until the registration settles and PlaySound until
 * its download ends. The session owns itself: it goes when the connection closes or, with a
 * download running, when that download reports.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "client/app/localstorage.h"
#include "client/appplatform/app_websocket.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_rcc.h"
#include "client/signaling/signaling_registration.h"

namespace {

// Null on either side is no match, so a JSON member that is missing can be compared without a
// check of its own.
bool is(const char* a, const char* b) {
    return a && b && !std::strcmp(a, b);
}

// The reply and tunnel buffers of the API grow up to what one websocket message may carry.
constexpr size_t RCC_MESSAGE_LIMIT = APP_WEBSOCKET_MAX_MESSAGE;

// Literal true only.
bool literal_true(json_io& json, uint16_t base, const char* name) {
    uint16_t i = json.find_value(base, false, name);
    return i != JSON_ID_NONE && !std::strcmp(json.item(i).value, "true");
}

// A boolean member: the literal or its text.
bool member_bool(json_io& json, uint16_t base, const char* name) {
    return json.get_bool(base, name);
}

} // namespace

// ---- the provider ----------------------------------------------------------------------------------

void SignalingRcc::CreateJsonApi() {
    RccSignaling()->LogWrite("%x:SignalingRcc::CreateJsonApi()", trace_id(this));
}

JsonApi* SignalingRcc::JsonApiRequested(IJsonApiConnection* connection) {
    RccSignaling()->LogWrite("%x:SignalingRcc::JsonApiRequested()", trace_id(this));
    return new SignalingRccSession(this, connection); // deletes itself after the connection closed
}

// ---- session ---------------------------------------------------------------------------------------

SignalingRccSession::SignalingRccSession(SignalingRcc* rcc, IJsonApiConnection* connection)
    : rcc(rcc), connection(connection) {
    Log("%x:SignalingRccSession() rcc: %x", trace_id(this), trace_id(rcc));
    rcc->AddRegistrationMonitor(this);
    connection->RegisterJsonApi(this, false);
}

SignalingRccSession::~SignalingRccSession() {
    if (httpClient) {
        // the end of a running download deletes the session, never its closing connection
        Log("HTTP client still running...");
        httpClient->Close();
    }
    if (SignalingRegistration* r = rcc->GetRegistration()) {
        // Nobody is left to end the video conference calls the application set up through
        // PbxSignal, so each one still listed gets a "rel" under its call number. Without a
        // registration there is no way to send it, and the list is just dropped.
        for (const SignalingRccVideoConfCall& v : videoConfCalls) {
            RccMessage m;
            m.Str(m.Root(), "mt", "Signaling");
            m.Int(m.Root(), "call", v.call);
            uint16_t sig = m.Object(m.Root(), "sig");
            m.Str(sig, "type", "rel");
            r->MessageSend(m.Json());
        }
    }
    videoConfCalls.clear();
    if (SignalingRegistration* r = rcc->GetRegistration())
        if (r->RccSession() == this) r->SetRccSession(nullptr);
    // Ends the registration's reports to this object before its memory goes.
    rcc->RemoveRegistrationMonitor(this);
    while (SignalingRccUser* u = users.front()) delete u;
}

void SignalingRccSession::Log(const char* format, ...) const {
    char text[1024];
    va_list args;
    va_start(args, format);
    // A longer text is cut at 1023 characters and still terminated.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    GetSignaling()->LogWrite("%s", text);
}

void SignalingRccSession::JsonApiStart() {
    Log("%x:SignalingRccSession::JsonApiStart()", trace_id(this));
}

void SignalingRccSession::Send(RccMessage& message) {
    // The session can outlive its connection while a download runs; whatever is sent in that time
    // is dropped without a log line.
    if (!connection || stopping) return;
    // A message over the limit yields no text and is refused as a whole, since cut JSON could not
    // be parsed.
    std::optional<std::string> text = message.Text(RCC_MESSAGE_LIMIT);
    if (!text) {
        Log("%x:SignalingRccSession::Send message too long, refused", trace_id(this));
        return;
    }
    connection->JsonApiMessageSendText(text->c_str(), this);
}

std::unique_ptr<RccMessage> SignalingRccSession::Reply(const char* mt, const char* src) {
    // The reply's type follows from the request's: "UserCall" is answered by "UserCallResult",
    // with the request's src handed back.
    return std::make_unique<RccMessage>((std::string(mt) + "Result").c_str(), src);
}

// ---- handles -------------------------------------------------------------------------------------

uint16_t SignalingRccSession::AllocateHandle(SignalingRccHandle* handle) {
    // at most one round of the 65535 ids: with every id live there is none to give
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        // The search goes on from the last id given, so a released id is not reused at once. After
        // 65535 the 16-bit sum wraps to 0, which is skipped because 0 means "no handle".
        uint16_t next = static_cast<uint16_t>(lastHandleId + 1);
        if (next == 0) next = 1;
        lastHandleId = next;
        if (!handles.count(next)) {
            handles[next] = handle;
            return next;
        }
    }
    return 0;
}

void SignalingRccSession::ReleaseHandle(uint16_t id) {
    // An object that never got a handle has id 0, and there is nothing to erase for it.
    if (id) handles.erase(id);
}

SignalingRccHandle* SignalingRccSession::FindHandle(uint16_t id, uint16_t kind) const {
    auto it = handles.find(id);
    // The kind check is what makes the static_cast in the callers valid: the id of a user, given
    // where a call is expected, finds nothing.
    if (it == handles.end() || it->second->Kind() != kind) return nullptr;
    return it->second;
}

SignalingRccCall* SignalingRccSession::NamedCall(json_io& json, uint16_t base, const char* member) const {
    uint16_t id = static_cast<uint16_t>(json.get_ulong64(base, member));
    auto* handle = static_cast<SignalingRccCall*>(FindHandle(id, RCC_HANDLE_CALL));
    // A handle can still be in the table when its call is gone. Such a handle counts as not found,
    // so callers may use Call() without a null check right after this.
    return handle && handle->Call() ? handle : nullptr;
}

// ---- messages ------------------------------------------------------------------------------------

void SignalingRccSession::Message(json_io& json, uint16_t base, const char* mt, const char* src) {
    Log("%x:SignalingRccSession::Message(mt=%s)", trace_id(this), mt);
    Signaling* signaling = GetSignaling();
    if (is(mt, "Version")) {
        auto r = Reply(mt, src);
        r->Str(r->Root(), "ver", "16r1");
        r->Str(r->Root(), "build", "1611053");
        Send(*r);
    } else if (is(mt, "DoNotStartCamera")) {
        // Without a registration the flag is not set and no reply goes out.
        if (rcc->GetRegistration() && signaling) {
            signaling->CallShared().doNotStartCamera = true;
            auto r = Reply(mt, src);
            Send(*r);
        }
    } else if (is(mt, "DiversionInterrogate") || is(mt, "DiversionDeactivate") || is(mt, "DiversionActivate")) {
        Diversion(mt, json, base);
    } else if (is(mt, "UserInitialize")) {
        UserInitialize(src);
    } else if (is(mt, "UserCall")) {
        UserCall(json, base, src);
    } else if (is(mt, "UserClear") || is(mt, "UserConnect") || is(mt, "UserRc") || is(mt, "UserInfo") ||
               is(mt, "UserDTMF") || is(mt, "UserUUI") || is(mt, "UserTransfer") || is(mt, "UserRedirect") ||
               is(mt, "UserReroute") || is(mt, "UserHold") || is(mt, "UserRetrieve") || is(mt, "UserPark") ||
               is(mt, "DisplayName")) {
        CallRequest(mt, json, base, src);
    } else if (is(mt, "UserOptions")) {
        UserOptions(json, base);
    } else if (is(mt, "PbxSignal")) {
        PbxSignal(json, base);
    } else if (is(mt, "PlaySound")) {
        PlaySound(json, base);
    }
    // Each branch above comes through here, an unknown type included, so a new branch must not
    // return early. connection is null once the connection has closed.
    if (connection) connection->JsonApiMessageComplete();
}

bool SignalingRccSession::RegistrationSettled() const {
    SignalingRegistration* r = rcc->GetRegistration();
    Signaling* signaling = GetSignaling();
    // Settled means the outcome is known either way, registered or failed with an error, while the
    // client is connected. Before that UserInitialize has nothing to answer.
    return r && signaling->Client() && signaling->Client()->Connected() && (r->Registered() || r->Error());
}

void SignalingRccSession::UserInitialize(const char* src) {
    // src is copied because the answer may come much later, from RegistrationState, when the
    // message it points into need not exist any more. A second request before the answer replaces
    // the src of the first, and one answer goes out.
    pendingSrc = src ? std::optional<std::string>(src) : std::nullopt;
    userInitializeRx = true;
    if (RegistrationSettled()) AnswerUserInitialize();
}

void SignalingRccSession::RegistrationState(bool) {
    // userInitializeRx is cleared by the answer, so later changes of the registration do not send
    // another one.
    if (userInitializeRx && RegistrationSettled()) AnswerUserInitialize();
}

void SignalingRccSession::AnswerUserInitialize() {
    // the answer is built once per request, whatever comes later
    userInitializeRx = false;
    const std::optional<std::string> src = std::move(pendingSrc);
    // An optional that was moved from still counts as holding a value, so it has to be emptied
    // explicitly.
    pendingSrc.reset();
    auto* user = new SignalingRccUser(this, src ? src->c_str() : nullptr); // owned by users
    auto r = Reply("UserInitialize", src ? src->c_str() : nullptr);
    SignalingRegistration* reg = rcc->GetRegistration();
    Signaling* signaling = GetSignaling();
    if (!user->Id()) {
        // every handle id is live: the user cannot be named
        delete user;
        user = nullptr;
        r->Str(r->Root(), "error", "No handle available");
    } else if (reg && reg->Registered()) {
        uint16_t root = r->Root();
        r->Uint(root, "user", user->Id());
        r->Str(root, "addr", signaling->Addr());
        r->Bool(root, "recording", signaling->PbxRecording());
        const DialPlan& plan = reg->Plan();
        // Turns an absent optional into a null pointer and a present one into its text. The
        // pointers lead into plan and the media parameters, which outlive this block.
        auto text = [](const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; };
        r->Str(root, "prefixIntl", text(plan.prefixIntl));
        r->Str(root, "prefixNtl", text(plan.prefixNtl));
        r->Str(root, "prefixSubs", text(plan.prefixSubs));
        r->Str(root, "country", text(plan.country));
        r->Str(root, "area", text(plan.area));
        r->Str(root, "subscriber", text(plan.subscriber));
        r->Uint(root, "maxIntern", static_cast<uint32_t>(plan.maxIntern));
        r->Uint(root, "tones", static_cast<uint32_t>(plan.tones));
        const MediaParameters* p = signaling->Parameters();
        r->Str(root, "stun", text(p->stun));
        r->Str(root, "turn", text(p->turn));
        r->Str(root, "turnUsr", text(p->turnUsr));
        r->Str(root, "turnPwd", text(p->turnPwd));
        // This flag and the next are written only when set; a missing member stands for false.
        if (p->turnOnly) r->Bool(root, "turnOnly", true);
        if (p->stunSlow) r->Bool(root, "stunSlow", true);
    } else if (reg && reg->Error()) {
        r->Str(r->Root(), "error", reg->Error());
    }
    Send(*r);
    // Comes after the reply, so that the application knows the user's handle before anything is
    // reported for calls that already exist. user is null when no handle could be given.
    if (user) rcc->MonitorSync(user);
}

void SignalingRccSession::UserCall(json_io& json, uint16_t base, const char* src) {
    SignalingRegistration* reg = rcc->GetRegistration();
    uint16_t userId = static_cast<uint16_t>(json.get_ulong64(base, "user"));
    auto* user = static_cast<SignalingRccUser*>(FindHandle(userId, RCC_HANDLE_USER));
    const char* e164 = json.get_string(base, "e164");
    const char* h323 = json.get_string(base, "h323");
    const char* dn = json.get_string(base, "dn");
    const bool complete = literal_true(json, base, "complete");
    auto r = Reply("UserCall", src);
    if (!reg) {
        r->Str(r->Root(), "error", "No registration available");
        Send(*r);
        return;
    }
    if (!user) {
        r->Str(r->Root(), "error", "No user available");
        Send(*r);
        return;
    }
    bool anyCall = false;
    for (const auto& [id, c] : reg->Calls()) {
        anyCall = true;
        const uint16_t phase = c->State() & CALL_PHASE_MASK;
        // An outgoing call that has not got beyond alerting blocks a new one, and the reply then
        // carries neither "call" nor "error". An incoming call does not block, even while it
        // rings.
        if (!(c->State() & CALL_STATE_INCOMING) && phase <= CALL_STATE_ALERTING) {
            // another outgoing call is still in its setup
            Send(*r);
            return;
        }
    }
    IAudioIo* audio = rcc->AudioIo();
    IVideoIo* video = rcc->VideoIo();
    if (!audio) {
        // a call that is never started would stay idle and block every later UserCall
        Log("%x:SignalingRccSession::UserCall() no audio device manager", trace_id(this));
        r->Str(r->Root(), "error", "No audio device available");
        Send(*r);
        return;
    }
    auto* call = new SignalingCall(reg, 0, 0, e164, h323, dn, complete); // frees itself
    const bool video_ = literal_true(json, base, "video");
    call->SetVideoAllowed(video_);
    auto* rccCall = new SignalingRccCall(this, user, call); // the call deletes its monitors
    if (!rccCall->Id()) {
        // Takes rccCall along, as it is one of the call's monitors; neither pointer may be used
        // after this line.
        call->Delete();
        r->Str(r->Root(), "error", "No handle available");
        Send(*r);
        return;
    }
    if (video_) rccCall->SetVideoAsked();
    // The audio device is changed only when the registration had no call before this one. With
    // another call present the requested device is ignored.
    if (!anyCall) {
        const char* device = json.get_string(base, "device");
        Log("%x:SignalingRccSession::UserCall() audioDeviceId=%s", trace_id(this), device ? device : "");
        if (device) GetSignaling()->CallShared().changedAudioDevice = std::string(device);
    }
    // The id is kept by value because StartCall may end the call, and rccCall would be deleted
    // with it.
    const uint16_t handle = rccCall->Id();
    r->Uint(r->Root(), "call", handle);
    // the reply goes before the call's first report
    Send(*r);
    call->StartCall(audio, video, user);
    // Only a number without a given name is looked up, and only from six characters on: "12345" is
    // left alone, "123456" is asked for.
    if (e164 && !dn && std::strlen(e164) > 5) {
        // a name for the number from the user's directories, asked once the call has its conference id
        // (the answer finds the call by it)
        auto* started = static_cast<SignalingRccCall*>(FindHandle(handle, RCC_HANDLE_CALL));
        Signaling* signaling = GetSignaling();
        const DialPlan& plan = reg->Plan();
        auto text = [](const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; };
        USignaling* u = signaling->User();
        // The handle was searched again by its id: null means that the call ended during
        // StartCall, and comparing the pointers guards against an id that now names another call.
        if (u && started == rccCall && started->Call())
            u->LookUp(started->Call()->ConferenceIdText(), e164, text(plan.prefixIntl), text(plan.prefixNtl),
                      text(plan.prefixSubs), text(plan.country), text(plan.area), text(plan.subscriber));
    }
}

void SignalingRccSession::CallRequest(const char* mt, json_io& json, uint16_t base, const char* src) {
    // the reply comes first, whether or not the call exists
    {
        auto r = Reply(mt, src);
        // Since it is sent before anything is tried, this reply confirms only that the request
        // arrived, not that it worked.
        Send(*r);
    }
    // Handled before the common part because it names two calls, "a" and "b", instead of "call".
    // Both must be live, otherwise nothing is sent.
    if (is(mt, "UserTransfer")) {
        SignalingRccCall* a = NamedCall(json, base, "a");
        SignalingRccCall* b = NamedCall(json, base, "b");
        if (a && b) SignalingCall::SendCtIdentify(a->Call(), b->Call());
        return;
    }
    SignalingRccCall* named = NamedCall(json, base, "call");
    if (!named) return;
    SignalingCall* call = named->Call();
    const char* e164 = json.get_string(base, "e164");
    const char* h323 = json.get_string(base, "h323");
    if (is(mt, "UserClear")) {
        if (SignalingCall* replacement = call->ReconnectingCall()) {
            // the call that was to replace it goes too, without a deletion report of its own
            for (const auto& [handleId, handle] : handles)
                if (handle->Kind() == RCC_HANDLE_CALL && static_cast<SignalingRccCall*>(handle)->Call() == replacement)
                    static_cast<SignalingRccCall*>(handle)->SetReplaced();
            // Stands outside the loop because clearing the call may delete its handle, which would
            // change the map during the walk. The mark has to be set before, while the handle
            // surely exists.
            replacement->ClearCall(CAUSE_NON_SELECTED_USER);
        }
        // the named call may have gone with its replacement
        if (!NamedCall(json, base, "call")) return;
        // call may be used here only because the handle has just been found again.
        call->ClearCall(static_cast<uint16_t>(json.get_ulong64(base, "cause")));
    } else if (is(mt, "UserConnect")) {
        if (!rcc->GetRegistration()) return;
        const bool video = literal_true(json, base, "video");
        call->SetVideoAllowed(video);
        if (video) named->SetVideoAsked();
        IAudioIo* audio = rcc->AudioIo();
        IVideoIo* videoIo = rcc->VideoIo();
        const char* device = json.get_string(base, "device");
        Log("%x:SignalingRccSession::UserConnect() audioDeviceId=%s", trace_id(this), device ? device : "");
        if (device) GetSignaling()->CallShared().changedAudioDevice = std::string(device);
        // Without an audio device manager the call is not connected, though the video setting and
        // the device chosen above stay in force.
        if (audio) call->ConnectCall(audio, videoIo);
    } else if (is(mt, "UserRc")) {
        // a text names the code (unknown names give 0), anything else is the number itself
        const char* name = json.get_string(base, "rc");
        call->Rc(name ? rcc_rc_code(name) : static_cast<int>(json.get_unsigned(base, "rc")));
    } else if (is(mt, "UserInfo")) {
        // One of number and name is enough, here as in the redirect and reroute branches; with
        // neither, nothing is sent.
        if (!e164 && !h323) return;
        call->SendInfo(e164, h323);
    } else if (is(mt, "UserDTMF")) {
        if (const char* digits = json.get_string(base, "dtmf")) call->QueueDTMF(digits, 1);
    } else if (is(mt, "UserUUI")) {
        call->SendUserInfo(static_cast<int>(json.get_unsigned(base, "pd")), json.get_string(base, "uui"));
    } else if (is(mt, "UserRedirect")) {
        if (e164 || h323) call->SendCtInitiate(e164, h323);
    } else if (is(mt, "UserReroute")) {
        if (e164 || h323) call->SendCallReroute(e164, h323);
    } else if (is(mt, "UserHold")) {
        call->SendFacilityHold();
    } else if (is(mt, "UserRetrieve")) {
        call->SendFacilityRetrieve();
    } else if (is(mt, "UserPark")) {
        uint16_t to = json.get_object(base, "parked_to");
        // "parked_to" is optional. Without it both arguments are null and the call is parked with
        // no target named.
        call->SendPark(to != JSON_ID_NONE ? json.get_string(to, "num") : nullptr,
                       to != JSON_ID_NONE ? json.get_string(to, "sip") : nullptr);
    } else if (is(mt, "DisplayName")) {
        call->DisplayName(json, base);
    }
}

void SignalingRccSession::UserOptions(json_io& json, uint16_t base) {
    Signaling* signaling = GetSignaling();
    if (!rcc->GetRegistration() || !signaling) return;
    SignalingCallOptions& options = signaling->MutableCallOptions();
    // A message without "startVideo" switches it off, as only a literal true counts.
    signaling->CallShared().startVideo = literal_true(json, base, "startVideo");

    bool found = false;
    const char* waiting = json.get_string(base, "callWaiting", &found);
    // The member comes as a text or as a boolean. The texts "off", "on" and "silent" give 0, 1 and
    // 2; without a text, literal true gives 1 and anything else 0. Storage gets a text in both
    // cases.
    if (waiting) {
        if (is(waiting, "off"))
            options.callWaiting = 0;
        else if (is(waiting, "on"))
            options.callWaiting = 1;
        else if (is(waiting, "silent"))
            options.callWaiting = 2;
        local_storage_set("callWaiting", waiting);
    } else {
        options.callWaiting = literal_true(json, base, "callWaiting") ? 1 : 0;
        local_storage_set("callWaiting", options.callWaiting ? "on" : "off");
    }

    options.onhookTransfer = member_bool(json, base, "onhookTransfer");
    local_storage_set("onhookTransfer", options.onhookTransfer ? "true" : "false");
    // Any other reaction than "reject", a missing one included, gives false.
    options.dndRejectCall = is(json.get_string(base, "dndReaction"), "reject");
    local_storage_set("dndRejectCall", options.dndRejectCall ? "true" : "false");
    options.clir = member_bool(json, base, "clir");
    local_storage_set("clir", options.clir ? "true" : "false");

    const char* hangup = json.get_string(base, "autoHangup");
    if (is(hangup, "off"))
        options.autoHangup = AUTO_HANGUP_NONE;
    else if (is(hangup, "allCalls"))
        options.autoHangup = AUTO_HANGUP_ALL_CALLS;
    else if (is(hangup, "connectedCalls"))
        options.autoHangup = AUTO_HANGUP_CONNECTED_CALLS;
    local_storage_set("autoHangup", hangup ? hangup : "off");

    signaling->SetRecordingParameters(json.get_string(base, "recordingUrl"), false, false,
                                      member_bool(json, base, "isRecordingByDefaultOn"), false,
                                      member_bool(json, base, "recordExternalOnly"), false);
}

void SignalingRccSession::Diversion(const char* mt, json_io& json, uint16_t base) {
    SignalingRegistration* reg = rcc->GetRegistration();
    const bool interrogate = is(mt, "DiversionInterrogate");
    // The application gets no reply in this case; the log line is the only trace.
    if (!reg) {
        Log("%x:SignalingRccSession::%s no registration available", trace_id(this),
            interrogate ? "DiversionInterrogate" : "DiversionActivateDeactivate");
        return;
    }
    RccMessage m;
    m.Str(m.Root(), "mt", "Signaling");
    m.Int(m.Root(), "call", 3);
    uint16_t sig = m.Object(m.Root(), "sig");
    m.Str(sig, "type", "setup");
    m.Int(sig, "channel", 0);
    uint16_t fty = m.Array(sig, "fty");
    const char* procedure = json.get_string(base, "procedure");
    if (interrogate) {
        // One message can ask for several procedures: without "procedure" the array gets three
        // entries, with "CFB" just the one for it.
        for (const char* name : {"CFU", "CFB", "CFNR"}) {
            if (procedure && !is(procedure, name)) continue;
            uint16_t f = m.Object(fty, nullptr);
            m.Str(f, "type", "diversion_interrogate");
            m.Str(f, "procedure", name);
        }
    } else {
        // Activation and deactivation differ only in the type. One entry names the procedure and
        // the party, which is written in both cases.
        uint16_t f = m.Object(fty, nullptr);
        m.Str(f, "type", is(mt, "DiversionActivate") ? "diversion_activate" : "diversion_deactivate");
        m.Str(f, "procedure", procedure);
        uint16_t to = m.Object(f, "diverted_to");
        m.Str(to, "num", json.get_string(base, "num"));
        m.Str(to, "sip", json.get_string(base, "sip"));
    }
    // Set before the message leaves, so that the registration already knows the asking session
    // when the answer arrives. The session that asked last holds the place.
    reg->SetRccSession(this);
    reg->MessageSend(m.Json());
}

void SignalingRccSession::PbxSignal(json_io& json, uint16_t base) {
    SignalingRegistration* reg = rcc->GetRegistration();
    int32_t id = json.get_int(base, "call");
    auto* named = static_cast<SignalingRccCall*>(FindHandle(static_cast<uint16_t>(id), RCC_HANDLE_CALL));
    // The application may name a call by its handle, which is exchanged here for the call's own
    // id. A number that matches no live call handle goes out unchanged.
    if (named && named->Call()) id = named->Call()->CallId();
    uint16_t sig = json.get_object(base, "sig");
    if (sig == JSON_ID_NONE) return;
    // Copied before the video list is touched, so that a refused message leaves no entry for a
    // call that was never sent.
    std::optional<std::string> copy = rcc_copy_json(json, sig, RCC_MESSAGE_LIMIT);
    if (!copy) {
        Log("%x:SignalingRccSession::PbxSignal() sig too long, refused", trace_id(this));
        return;
    }
    const char* type = json.get_string(sig, "type");
    if (is(type, "setup")) {
        if (!reg) return;
        const char* confId = json.get_string(sig, "confId");
        for (const auto& [callId, c] : reg->Calls()) {
            // A setup counts as a video conference call when its conference id is that of a call
            // of this registration. The entry lets the destructor release the call if the
            // application goes without sending "rel". A setup that matches no call is still sent
            // on, but not remembered.
            if (confId && !std::strcmp(c->ConferenceIdText(), confId)) {
                videoConfCalls.push_back({confId, id});
                Log("%x:SignalingRccSession::PbxSignal() add video conference call=%d", trace_id(this),
                    static_cast<int>(id));
                break;
            }
        }
    } else if (is(type, "rel")) {
        for (auto it = videoConfCalls.begin(); it != videoConfCalls.end(); ++it) {
            if (it->call != id) continue;
            Log("%x:SignalingRccSession::PbxSignal() remove video conference call=%d", trace_id(this),
                static_cast<int>(id));
            // The application releases the call itself, so the destructor must not do it again.
            // erase makes the iterator invalid, which is why the loop has to end right after it.
            videoConfCalls.erase(it);
            break;
        }
    }
    // Checked only here for "rel", so the entry is removed from the list even when there is no
    // registration to send through.
    if (!reg) return;
    RccMessage m;
    m.Str(m.Root(), "mt", "Signaling");
    m.Int(m.Root(), "call", id);
    // The application's "sig" is passed on as raw JSON, so members this code does not look at
    // arrive as well. The copy is moved out and empty afterwards.
    m.Raw(m.Root(), "sig", std::move(*copy));
    reg->MessageSend(m.Json());
}

// Turns an answer of the PBX into at most one message for the application. The three result types
// are tried in a fixed order, interrogation, deactivation, activation, and the first type found
// decides.
void SignalingRccSession::PbxDiversionAnswer(json_io& json, uint16_t sig) {
    uint16_t fty = json.get_array(sig, "fty");
    if (fty == JSON_ID_NONE) return;
    // Runs f on each entry of the wanted type and tells whether there was one. It is the cursor,
    // moved on by get_next_object, that ends the loop; the entry is checked separately before use.
    auto each = [&](const char* wanted, auto&& f) {
        bool any = false;
        uint16_t cursor = 0;
        while (cursor != JSON_ID_NONE) {
            uint16_t entry = json.get_next_object(fty, cursor);
            if (entry != JSON_ID_NONE && is(json.get_string(entry, "type"), wanted)) {
                any = true;
                f(entry);
            }
        }
        return any;
    };
    std::unique_ptr<RccMessage> m;
    m = std::make_unique<RccMessage>("DiversionInterrogateResult", nullptr);
    const bool interrogated = each("diversion_interrogate_result", [&](uint16_t entry) {
        // the procedure of the list's last element, the party of the last "diverted_to"
        const char* procedure = nullptr;
        const char* num = nullptr;
        const char* sip = nullptr;
        uint16_t list = json.get_array(entry, "list");
        uint16_t cursor = 0;
        while (list != JSON_ID_NONE && cursor != JSON_ID_NONE) {
            uint16_t e = json.get_next_object(list, cursor);
            // Goes back to the loop condition, which ends the walk once the cursor has run out.
            if (e == JSON_ID_NONE) continue;
            procedure = json.get_string(e, "procedure");
            uint16_t to = json.get_object(e, "diverted_to");
            if (to != JSON_ID_NONE) {
                num = json.get_string(to, "num");
                sip = json.get_string(to, "sip");
            }
        }
        // An entry without a procedure or a party adds nothing, but the type still counts as
        // found. When no diversion is set, the application thus gets an empty result rather than
        // silence.
        if (!procedure || (!num && !sip)) return;
        // The procedure becomes the member's name: a list that ends in "CFU" diverted to the
        // number 123 gives an object "CFU" with "num" 123.
        uint16_t o = m->Object(m->Root(), procedure);
        m->Str(o, "num", num);
        m->Str(o, "sip", sip);
    });
    if (!interrogated) {
        // The empty function is enough, as only the presence of such an entry matters; the result
        // carries no details.
        if (each("diversion_deactivate_result", [](uint16_t) {})) {
            m = std::make_unique<RccMessage>("DiversionDeactivateResult", nullptr);
        } else {
            // Drops the interrogation result prepared above. From here on a null m means that no
            // activation entry has been taken yet.
            m.reset();
            each("diversion_activate_result", [&](uint16_t entry) {
                // Only the first activation entry is reported, later ones are passed over.
                if (m) return;
                m = std::make_unique<RccMessage>("DiversionActivateResult", nullptr);
                m->Str(m->Root(), "procedure", json.get_string(entry, "procedure"));
                // An error of 0 is left out, so a result without "error" stands for success.
                if (int32_t error = json.get_int(entry, "error")) m->Int(m->Root(), "error", error);
            });
        }
    }
    // m is null when the answer held none of the three types, and then nothing is sent.
    if (m) Send(*m);
}

void SignalingRccSession::PbxDiversionsChanged(const char* reason) {
    RccMessage m("DiversionsChanged", nullptr);
    // The reason is passed to the application unchanged, under the member name "procedure".
    m.Str(m.Root(), "procedure", reason);
    Send(m);
}

// ---- announcement ----------------------------------------------------------------------------------

void SignalingRccSession::PlayFile() {
    Signaling* signaling = GetSignaling();
    IRingerIo* ringer = rcc->RingerIo();
    std::optional<std::string> path = rcc_sound::SoundPath(signaling);
    if (!ringer || !path) return;
    const SignalingCallShared& shared = signaling->CallShared();
    // A device the application chose with a call goes before the signaling object's own. The
    // pointer leads into the shared state, so the reference taken above must stay valid until the
    // tone is started.
    const char* device = shared.changedAudioDevice ? shared.changedAudioDevice->c_str() : signaling->AudioDevice();
    ringer->PlayNotificationTone(device, 0, rcc_sound::FileUrl(*path).c_str());
}

void SignalingRccSession::PlaySound(json_io& json, uint16_t base) {
    const char* url = json.get_string(base, "url");
    Log("%x:SignalingRccSession::PlaySound() url=%s", trace_id(this), url ? url : "");
    if (!rcc->GetRegistration()) return;
    // a data folder whose path would be too long has no sound file: nothing is cut
    std::optional<std::string> path = rcc_sound::SoundPath(GetSignaling());
    if (!path) return;
    struct stat st;
    // A finished download gets this name only by the rename at its end, so one still in progress
    // is not found here. A folder of that name does not count.
    if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        PlayFile();
        return;
    }
    // one download at a time; the sound's name is fixed, whatever the URL
    if (httpClient || !url) return;
    // The client reports from the loop and not from its constructor, so httpClient is already set
    // when SignalingRccSessionHttpClientClosed compares against it. Playing starts there, not
    // here.
    httpClient = std::make_unique<SignalingRccSessionHttpClient>(GetSignaling(), this, url);
}

void SignalingRccSession::SignalingRccSessionHttpClientClosed(SignalingRccSessionHttpClient* client, bool success) {
    Log("%x:SignalingRccSession::SignalingRccSessionHttpClientClosed() stopping:%d Success:%d", trace_id(this),
        stopping ? 1 : 0, success ? 1 : 0);
    if (client != httpClient.get()) return;
    // Deletes the client in the middle of its own report. client must not be used below this line;
    // success is a copy and stays usable.
    httpClient.reset();
    if (stopping) {
        // the application went during the download: nothing is played
        delete this;
        return;
    }
    // A failed download is not reported to the application. As httpClient is empty again, the next
    // PlaySound may start a new one.
    if (success) PlayFile();
}

void SignalingRccSession::JsonApiConnectionClosed() {
    // Set first, so that Send drops whatever is still reported, and so that a running download
    // knows at its end that it has to delete the session.
    stopping = true;
    connection = nullptr;
    SignalingRegistration* reg = rcc->GetRegistration();
    Log("%x:SignalingRccSession::JsonApiConnectionClosed() registration=%x httpClient=%x", trace_id(this),
        trace_id(reg), trace_id(httpClient.get()));
    if (reg) {
        // The wish for video came from this application and must not outlast it.
        GetSignaling()->CallShared().startVideo = false;
        if (reg->RccSession() == this) reg->SetRccSession(nullptr);
    }
    // A running download is not cut short: it keeps the session alive until its report, and a
    // whole file stays for a later PlaySound. Nothing may follow this line, as the object may be
    // gone.
    if (!httpClient) delete this;
}
