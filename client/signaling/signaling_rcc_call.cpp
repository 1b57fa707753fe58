/*
 * Builds the JSON reports a session sends about its users and calls, and turns the events of a
 * call into such messages. A user object is entered as a registration monitor and creates a call
 * object for a call announced to it; the call object then follows that call as its monitor. A
 * "CallInfo" report starts from the call's state at the moment of building, and the event adds its
 * own members before the message goes to the session. Both kinds of object draw their id from the
 * session in the base constructor, and one that gets id 0 is entered nowhere, so its creator has
 * to drop it.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_codecs.h"
#include "client/signaling/signaling_rcc.h"
#include "client/signaling/signaling_registration.h"

namespace {

// A null on either side is no match, not even null against null, so optional texts can be compared
// without a check before.
bool is(const char* a, const char* b) {
    return a && b && !std::strcmp(a, b);
}

// Event and call reports grow up to what one websocket message may carry.
constexpr size_t RCC_REPORT_LIMIT = 1024 * 1024;

// The facility entry of that type in the "fty" array of a "sig" object, or none.
uint16_t facility(json_io& json, uint16_t sig, const char* type) {
    // The first entry of the type wins; later ones of the same type are not looked at. The object
    // just read is tested before the cursor is checked again, so the last entry of the array still
    // counts.
    uint16_t fty = json.get_array(sig, "fty");
    if (fty == JSON_ID_NONE) return JSON_ID_NONE;
    uint16_t cursor = 0;
    while (cursor != JSON_ID_NONE) {
        uint16_t f = json.get_next_object(fty, cursor);
        if (f != JSON_ID_NONE && is(json.get_string(f, "type"), type)) return f;
    }
    return JSON_ID_NONE;
}

// The text of a value of any kind (string or literal), or none.
const char* value_text(json_io& json, uint16_t parent, const char* name) {
    // The second lookup runs only when the first found nothing. The pointer returned belongs to
    // the parsed message and is not a copy, so use it while that message is still there.
    uint16_t i = json.find_value(parent, false, name);
    if (i == JSON_ID_NONE) i = json.find_value(parent, true, name);
    return i != JSON_ID_NONE ? json.item(i).value : nullptr;
}

// A JSON number as RFC 8259 writes it.
bool json_number(const char* s) {
    // The terminating zero fails every test below, so the scan cannot run past the end. An empty
    // text and a lone "-" are refused at the first digit.
    if (*s == '-') ++s;
    // A leading zero stands alone: "0.5" passes, but "012" stops at the 1 and fails the last test.
    if (*s == '0')
        ++s;
    else if (*s >= '1' && *s <= '9')
        while (*s >= '0' && *s <= '9') ++s;
    else
        return false;
    if (*s == '.') {
        ++s;
        // The point needs a digit after it: "1." is refused, "1.5e+3" passes.
        if (!(*s >= '0' && *s <= '9')) return false;
        while (*s >= '0' && *s <= '9') ++s;
    }
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '+' || *s == '-') ++s;
        if (!(*s >= '0' && *s <= '9')) return false;
        while (*s >= '0' && *s <= '9') ++s;
    }
    // The whole text must be used up, so "12abc" or a number followed by more JSON is no number.
    return *s == 0;
}

} // namespace

// ---- message writer ------------------------------------------------------------------------------

RccMessage::RccMessage() : buffer(1), json(std::make_unique<json_io>(buffer.data())) {
    // Set in the body because it needs the writer. The buffer is declared before the writer, which
    // takes its address, so it is constructed first and destroyed last.
    root = json->add_object(JSON_ID_NONE, nullptr);
}

// Delegates first so that the root object exists before members are added to it.
RccMessage::RccMessage(const char* mt, const char* src) : RccMessage() {
    Str(root, "mt", mt);
    Str(root, "src", src);
    Str(root, "api", "RCC");
}

// The writer holds plain pointers, so a kept text must not move. Each one has a heap string of its
// own: were the strings stored in the vector directly, its growth would move short texts that live
// inside the string object.
const char* RccMessage::Keep(std::string text) {
    kept.push_back(std::make_unique<std::string>(std::move(text)));
    return kept.back()->c_str();
}

// The null test comes before Keep() because a std::string cannot be built from null. Callers rely
// on it and pass optional values straight in. Only the value is copied; the name is handed on as a
// pointer, so use literals for it.
void RccMessage::Str(uint16_t parent, const char* name, const char* value) {
    if (value) json->add_string(parent, name, Keep(value));
}

void RccMessage::Uint(uint16_t parent, const char* name, uint64_t value) {
    // Printed to text first and added as bare JSON, so the number appears without quotes and keeps
    // its 64 bits.
    json->add_json(parent, name, Keep(std::to_string(value)));
}

void RccMessage::Int(uint16_t parent, const char* name, int64_t value) {
    json->add_json(parent, name, Keep(std::to_string(value)));
}

void RccMessage::Bool(uint16_t parent, const char* name, bool value) {
    json->add_bool(parent, name, value);
}

// The text is not checked here. The caller must pass complete, valid JSON, such as the result of
// rcc_copy_json() or a literal that rcc_add_literal() has tested; outside text belongs in Str().
void RccMessage::Raw(uint16_t parent, const char* name, std::string text) {
    json->add_json(parent, name, Keep(std::move(text)));
}

uint16_t RccMessage::Object(uint16_t parent, const char* name) {
    // The index returned is the parent for the members of the new object. An element of an array
    // takes a null name.
    return json->add_object(parent, name);
}

uint16_t RccMessage::Array(uint16_t parent, const char* name) {
    return json->add_array(parent, name);
}

std::optional<std::string> RccMessage::Text(size_t limit) const {
    return json_text_sized(*json, limit);
}

std::optional<std::string> rcc_copy_json(json_io& json, uint16_t index, size_t limit) {
    // grows until the subtree fits: a copy is never cut
    for (size_t size = 1024;; size *= 2) {
        // Clamping makes the last attempt exactly the limit: with a limit of 3000 the sizes tried
        // are 1024, 2048 and 3000.
        if (size > limit) size = limit;
        std::string out(size, '\0');
        char* p = out.data();
        // The write moves p to the end of the text, and the resize drops the unused rest. A failed
        // attempt is thrown away, and the next one starts again from the same item with a new
        // buffer.
        if (json.write(index, p, out.data() + out.size())) {
            out.resize(static_cast<size_t>(p - out.data()));
            return out;
        }
        // The limit itself has been tried by now; without this exit the loop would repeat that
        // size forever.
        if (size == limit) return std::nullopt;
    }
}

// The text decides the form: "true" and "12" go in bare, while "007", "null" or "1,2" fail the
// tests and become quoted strings. A missing value adds no member.
void rcc_add_literal(RccMessage& message, uint16_t parent, const char* name, const char* value) {
    if (!value) return;
    if (is(value, "true") || is(value, "false") || json_number(value))
        message.Raw(parent, name, value);
    else
        message.Str(parent, name, value);
}

// The match is exact, including case. No entry has code 0, so 0 clearly means an unknown or
// missing text.
int rcc_rc_code(const char* text) {
    static const struct {
        const char* name;
        int code;
    } table[] = {
        {"FTY_REMOTE_CONTROL_REC_ON", 8},          {"FTY_REMOTE_CONTROL_REC_OFF", 9},
        {"FTY_REMOTE_CONTROL_3PTY_ON", 10},        {"FTY_REMOTE_CONTROL_MIC_ON", 14},
        {"FTY_REMOTE_CONTROL_MIC_OFF", 15},        {"FTY_REMOTE_CONTROL_ADD_VIDEO", 42},
        {"FTY_REMOTE_CONTROL_REM_VIDEO", 43},      {"FTY_REMOTE_CONTROL_START_CAMERA", 44},
        {"FTY_REMOTE_CONTROL_STOP_CAMERA", 45},    {"FTY_REMOTE_CONTROL_ADD_APPSHARING", 46},
        {"FTY_REMOTE_CONTROL_REM_APPSHARING", 47}, {"FTY_REMOTE_CONTROL_ALLOW_VIDEO", 48},
    };
    for (const auto& entry : table)
        if (is(text, entry.name)) return entry.code;
    return 0;
}

// ---- handles -------------------------------------------------------------------------------------

SignalingRccHandle::SignalingRccHandle(SignalingRccSession* session, uint16_t kind)
    : session(session), kind(kind), id(session->AllocateHandle(this)) {}

// The handle is the first base of users and calls and so is destroyed last: the id is still taken
// while a derived destructor sends its final report, and can be given out again only afterwards.
SignalingRccHandle::~SignalingRccHandle() {
    session->ReleaseHandle(id);
}

// ---- users ---------------------------------------------------------------------------------------

SignalingRccUser::SignalingRccUser(SignalingRccSession* session, const char* src_)
    : SignalingRccHandle(session, RCC_HANDLE_USER), SignalingRegistrationMonitor(0),
      src(src_ ? std::optional<std::string>(src_) : std::nullopt) {
    session->Log("%x/%u:SignalingRccUser()", trace_id(session), id);
    if (!id) return; // not kept: the session refuses it
    // Entered only with an id, because the reports about this user's calls name the user by it.
    session->Rcc()->AddRegistrationMonitor(this);
    session->AddUser(this);
}

// The calls go first, while the user's members are intact, because their deletion reports read the
// user's "src" and id. The loop depends on a deleted call leaving the list; otherwise front()
// would return it again.
SignalingRccUser::~SignalingRccUser() {
    session->Log("%x/%u:~SignalingRccUser()", trace_id(session), id);
    while (SignalingRccCall* c = calls.front()) delete c;
    session->Rcc()->RemoveRegistrationMonitor(this);
}

// Only logged; the user sends no message about the registration.
void SignalingRccUser::RegistrationState(bool up) {
    session->Log("%x/%u:SignalingRccUser::RegistrationState(up=%u)", trace_id(session), id, up ? 1u : 0u);
}

void SignalingRccUser::CallAdded(SignalingCall* call) {
    session->Log("%x/%u:SignalingRccUser::CallAdded(%i)", trace_id(session), id, static_cast<int>(call->CallId()));
    call->RccSessionOpened();
    // With an id the constructor enters the object in the call's monitors and the user's list, so
    // the pointer need not be kept here.
    auto* c = new SignalingRccCall(session, this, call); // the call deletes its monitors
    if (!c->Id()) delete c;                              // no id left to name it by
}

// Only the "sig" object is passed on; a message without one is dropped.
void SignalingRccUser::CallMessage(const char*, json_io& json, uint16_t root) {
    uint16_t sig = json.get_object(root, "sig");
    if (sig == JSON_ID_NONE) return;
    std::optional<std::string> copy = rcc_copy_json(json, sig, RCC_REPORT_LIMIT);
    if (!copy) {
        session->Log("%x/%u:SignalingRccUser::CallMessage sig too long, refused", trace_id(session), id);
        return;
    }
    // Starts from the empty object, so this notification carries no "src"; the user is named by
    // its id instead.
    RccMessage m;
    m.Str(m.Root(), "api", "RCC");
    m.Uint(m.Root(), "user", id);
    m.Str(m.Root(), "mt", "PbxSignal");
    // This is the call number of the PBX message, not a handle id: the call has no call object
    // that could have one.
    m.Int(m.Root(), "call", json.get_int(root, "call"));
    // Can go in unescaped because the writer produced it from a parsed object. Moving it avoids
    // another copy of a text that may reach the report limit.
    m.Raw(m.Root(), "sig", std::move(*copy));
    session->Send(m);
}

// ---- calls ---------------------------------------------------------------------------------------

SignalingRccCall::SignalingRccCall(SignalingRccSession* session, SignalingRccUser* user, SignalingCall* call)
    : SignalingRccHandle(session, RCC_HANDLE_CALL), user(user), call(call) {
    // Without an id the object joins neither the call's monitors nor the user's list, so
    // CallAdded() can delete it at once and the destructor has nothing to report.
    if (!id) return; // not kept
    call->AddMonitor(this);
    session->Log("%x/%u:SignalingRccCall(user=%u)", trace_id(session), id, user->Id());
    user->Calls().push_back(this);
}

SignalingRccCall::~SignalingRccCall() {
    if (!id) return;
    session->Log("%x/%u:~SignalingRccCall(user=%u) reconnect=%d", trace_id(session), id, user->Id(),
                 replaced || (call && call->ReplacedByReconnection()) ? 1 : 0);
    // The last report repeats the full state and adds "del" and the cause. It must be built here,
    // while the call can still be read and the id is still held.
    if (!replaced && call && !call->ReplacedByReconnection()) {
        RccMessage m("CallInfo", user->Src());
        Common(m);
        m.Bool(m.Root(), "del", true);
        m.Str(m.Root(), "msg", "del");
        Cause(m);
        session->Send(m);
    }
    if (call) call->RccSessionClosed();
}

// Reads the call as it is now, so whatever changes the call or swaps it for another must happen
// before. The sig index is used only together with json.
void SignalingRccCall::Common(RccMessage& m, json_io* json, uint16_t sig) {
    uint16_t root = m.Root();
    m.Uint(root, "user", user->Id());
    m.Uint(root, "call", id);
    m.Uint(root, "state", call->State());
    m.Str(root, "conf", call->ConferenceIdText());
    m.Str(root, "conferenceGuid", call->VideoConferenceGuid());
    m.Str(root, "conferenceType", call->VideoConferenceMode());
    // Written only when true, like "muted" and "videoPriority" below: a missing member means no.
    if (call->Multivideo()) m.Bool(root, "multiVideoSupport", true);
    uint16_t peer = m.Object(root, "peer");
    const SignalingParty& remote = call->Remote();
    // For a restricted party only the flag is sent, so its number, address and name do not reach
    // the application.
    if (remote.restricted) {
        m.Bool(peer, "restricted", true);
    } else {
        m.Str(peer, "e164", remote.Number());
        m.Str(peer, "h323", remote.Sip());
        m.Str(peer, "dn", remote.Display());
    }
    // The object is added even without media and is then empty. A coder without a name is left out
    // by Str().
    uint16_t codecs = m.Object(root, "codecs");
    if (SignalingCallMedia* media = call->Media()) {
        m.Str(codecs, "audio", codec_name(media->AudioCoder()));
        m.Str(codecs, "video", codec_name(media->VideoCoder()));
        m.Str(root, "camera", media->Camera() ? "on" : "off");
    } else {
        m.Str(root, "camera", "off");
    }
    if (call->Muted()) m.Bool(root, "muted", true);
    // the conference and message records live while their message is read
    if (json) Records(m, *json, sig);
    if (call->VideoPriority()) m.Bool(root, "videoPriority", true);
}

void SignalingRccCall::Cause(RccMessage& m) {
    // Cause 0 stands for none, and then there is no "info" array at all.
    if (!call->Cause()) return;
    uint16_t info = m.Array(m.Root(), "info");
    uint16_t o = m.Object(info, nullptr);
    m.Str(o, "type", "cause");
    m.Int(o, "vali", call->Cause());
}

// Lists the other parties of a diverted or transferred call, taken from the facilities of a
// received message. Without a message nothing is added.
void SignalingRccCall::Parties(RccMessage& m, json_io* json, uint16_t sig) {
    struct Party {
        const char* type;
        const char* num;
        const char* sip;
        const char* dn;
    };
    // Collected before anything is written, so that the "no" array is opened only when an entry
    // remains. The texts point into the parsed message and are copied when they are written.
    std::vector<Party> parties;
    if (json) {
        uint16_t leg2 = facility(*json, sig, "diverting_leg2");
        if (leg2 != JSON_ID_NONE) {
            uint16_t d = json->get_object(leg2, "diverting");
            uint16_t o = json->get_object(leg2, "original_called");
            parties.push_back({"leg2", d != JSON_ID_NONE ? json->get_string(d, "num") : nullptr,
                               d != JSON_ID_NONE ? json->get_string(d, "sip") : nullptr,
                               json->get_string(leg2, "diverting_name")});
            parties.push_back({"leg2orig", o != JSON_ID_NONE ? json->get_string(o, "num") : nullptr,
                               o != JSON_ID_NONE ? json->get_string(o, "sip") : nullptr,
                               json->get_string(leg2, "original_called_name")});
        }
        uint16_t ct = facility(*json, sig, "ct_setup");
        if (ct != JSON_ID_NONE) {
            uint16_t d = json->get_object(ct, "dst");
            parties.push_back({"ct", d != JSON_ID_NONE ? json->get_string(d, "num") : nullptr,
                               d != JSON_ID_NONE ? json->get_string(d, "sip") : nullptr, nullptr});
        }
    }
    // An entry without number, address and name says nothing and is dropped. If "diverting_leg2"
    // names only the diverting number, "leg2" stays and "leg2orig" goes.
    std::erase_if(parties, [](const Party& p) { return !p.num && !p.sip && !p.dn; });
    if (parties.empty()) return;
    uint16_t no = m.Array(m.Root(), "no");
    for (const Party& p : parties) {
        uint16_t o = m.Object(no, nullptr);
        m.Str(o, "type", p.type);
        m.Str(o, "e164", p.num);
        m.Str(o, "h323", p.sip);
        m.Str(o, "dn", p.dn);
    }
}

void SignalingRccCall::Reconnect(RccMessage& m) {
    // The member is missing when the call has no role to give.
    m.Str(m.Root(), "reconnect", call->ReconnectRole());
}

void SignalingRccCall::Records(RccMessage& m, json_io& json, uint16_t sig) {
    uint16_t conf = facility(json, sig, "conference_info");
    if (conf != JSON_ID_NONE) {
        uint16_t o = m.Object(m.Root(), "conference_info");
        m.Str(o, "reason", json.get_string(conf, "reason"));
        uint16_t p = json.get_object(conf, "participant");
        if (p != JSON_ID_NONE) {
            uint16_t po = m.Object(o, "participant");
            m.Uint(po, "id", json.get_unsigned(p, "id"));
            m.Str(po, "name", json.get_string(p, "name"));
            m.Str(po, "inRoomState", json.get_string(p, "inRoomState"));
            // These may arrive as booleans, numbers or strings. A boolean or number stays one,
            // other text is quoted, and absent ones are skipped.
            for (const char* name : {"activeSpeaker", "muted", "mutedByMod", "mutedByUser", "videoOffByMod",
                                     "videoOffByUser", "appSharing", "transcribing", "hand", "handOnTs", "handOffTs"})
                rcc_add_literal(m, po, name, value_text(json, p, name));
            uint16_t remote = json.get_object(p, "remote");
            // Flags alone are not enough: the object needs a number or an address.
            if (remote != JSON_ID_NONE && (json.get_string(remote, "num") || json.get_string(remote, "sip"))) {
                uint16_t r = m.Object(po, "remote");
                m.Str(r, "flags", json.get_string(remote, "flags"));
                m.Str(r, "num", json.get_string(remote, "num"));
                m.Str(r, "sip", json.get_string(remote, "sip"));
            }
            uint16_t channels = json.get_array(p, "videoChannels");
            std::vector<std::pair<uint32_t, uint32_t>> slots;
            uint16_t cursor = 0;
            // Reads at most 10 channels. A missing array skips the loop, because the first
            // condition fails before the cursor is used.
            while (channels != JSON_ID_NONE && cursor != JSON_ID_NONE && slots.size() < 10) {
                uint16_t c = json.get_next_object(channels, cursor);
                if (c != JSON_ID_NONE) slots.emplace_back(json.get_unsigned(c, "id"), json.get_unsigned(c, "bitrate"));
            }
            // The first id decides for the whole list, while later zero ids are skipped one by
            // one: ids 5, 0, 7 give 5 and 7, but 0, 5 gives no array.
            if (!slots.empty() && slots.front().first) {
                uint16_t a = m.Array(po, "videoChannels");
                for (const auto& [cid, bitrate] : slots) {
                    if (!cid) continue;
                    uint16_t e = m.Object(a, nullptr);
                    m.Uint(e, "id", cid);
                    m.Uint(e, "bitrate", bitrate);
                }
            }
        }
    }
    uint16_t im = facility(json, sig, "im_message");
    if (im != JSON_ID_NONE) {
        uint16_t o = m.Object(m.Root(), "im_message");
        for (const char* name : {"type", "sender", "sender_dn", "data", "guid"})
            m.Str(o, name, json.get_string(im, name));
        m.Uint(o, "time", json.get_unsigned(im, "time"));
        m.Str(o, "mime", json.get_string(im, "mime"));
    }
}

// The details come from the call, not from the message, whose parameters are therefore unnamed.
// The report says "x-facility" also for recording events that arrive through MonitorRecv().
void SignalingRccCall::Facility(const char* type, json_io&, uint16_t) {
    RccMessage m("CallInfo", user->Src());
    Common(m);
    m.Str(m.Root(), "msg", "x-facility");
    uint16_t info = m.Array(m.Root(), "info");
    uint16_t o = m.Object(info, nullptr);
    if (is(type, "facility_hold") || is(type, "facility_retrieve")) {
        m.Str(o, "type", is(type, "facility_hold") ? "remote_hold" : "remote_retrieve");
        m.Bool(o, "muted", call->Muted());
    } else if (is(type, "facility_mute")) {
        m.Bool(o, "muted", call->Muted());
    } else if (is(type, "facility_audio_route_changed")) {
        m.Str(o, "changedAudioRoute", call->AudioRoute());
    } else {
        // The callers' type checks leave only the two recording events for this branch, so what is
        // not "started" is "stopped".
        const bool started = is(type, "facility_recording_started");
        m.Bool(o, "recording", started);
        if (started) m.Bool(o, "isTrunkRecording", call->CallRecorded());
        if (call->Media()) m.Str(o, "recordingError", call->Media()->RecordingStoppedReason());
    }
    session->Send(m);
}

// Copies the listed members of the event into a message of its own. The list must end with a null
// pointer, and members the event lacks are left out.
void SignalingRccCall::Event(const char* mt, json_io& json, uint16_t index, bool withCall, const char* const* members,
                             const char* errorId) {
    RccMessage m(mt, user->Src());
    if (withCall) m.Uint(m.Root(), "call", id);
    for (const char* const* name = members; *name; ++name) {
        if (!std::strcmp(*name, "code")) {
            // "code" may come as a string or a number and is sent as a number either way: "404"
            // becomes 404, and text without leading digits becomes 0.
            if (const char* v = value_text(json, index, "code")) m.Uint(m.Root(), "code", std::strtoul(v, nullptr, 10));
            continue;
        }
        m.Str(m.Root(), *name, json.get_string(index, *name));
    }
    // the media layer's part that raised it: "src" names the user's request already
    if (const char* source = json.get_string(index, "src")) m.Str(m.Root(), "source", source);
    if (errorId) m.Str(m.Root(), "errorId", errorId);
    session->Send(m);
}

// Types that no branch below knows are logged and otherwise ignored.
void SignalingRccCall::MonitorXmit(const char* type, json_io& json, uint16_t index) {
    session->Log("%x/%u:SignalingRccCall::MonitorXmit(type=%s)", trace_id(session), id, type);
    static const char* const data[] = {"channel", "type", nullptr};
    static const char* const error[] = {"channel", "type", "kind", "code", "errorText", nullptr};
    static const char* const warning[] = {"channel", "type", "kind", "code", "warningText", nullptr};
    static const char* const hook[] = {"channel", "errorText", nullptr};
    static const char* const ice[] = {"channel", "type", "kind", "errorText", nullptr};
    for (const char* message : {"setup", "info", "alert", "conn", "channels", "rel"}) {
        if (!is(type, message)) continue;
        RccMessage m("CallInfo", user->Src());
        Common(m);
        // The joined text is a temporary that lives until the end of this statement, which is
        // enough because Str() copies it: "conn" gives "x-conn".
        m.Str(m.Root(), "msg", ("x-" + std::string(type)).c_str());
        session->Send(m);
        return;
    }
    if (is(type, "facility_hold") || is(type, "facility_retrieve") || is(type, "facility_mute") ||
        is(type, "facility_audio_route_changed") || is(type, "facility_recording_started") ||
        is(type, "facility_recording_stopped")) {
        Facility(type, json, index);
    } else if (is(type, "contact")) {
        RccMessage m("CallInfo", user->Src());
        Common(m);
        // A missing contact still sends the report, without that member. One over the limit drops
        // the whole report. This is the one "CallInfo" here without "msg".
        uint16_t contact = json.get_object(index, "contact");
        if (contact != JSON_ID_NONE) {
            std::optional<std::string> copy = rcc_copy_json(json, contact, RCC_REPORT_LIMIT);
            if (!copy) {
                session->Log("%x/%u:SignalingRccCall contact too long, refused", trace_id(session), id);
                return;
            }
            m.Raw(m.Root(), "contact", std::move(*copy));
        }
        session->Send(m);
    } else if (is(type, "reconnecting")) {
        RccMessage m("CallInfo", user->Src());
        Common(m);
        m.Str(m.Root(), "msg", "reconnecting");
        session->Send(m);
    } else if (is(type, "media_data_on")) {
        Event("MediaDataOn", json, index, false, data, nullptr);
    } else if (is(type, "media_data_off")) {
        Event("MediaDataOff", json, index, false, data, nullptr);
    } else if (is(type, "media_error")) {
        Event("MediaError", json, index, true, error, nullptr);
    } else if (is(type, "media_warning")) {
        Event("MediaWarning", json, index, true, warning, nullptr);
    } else if (is(type, "hook_device_denied") || is(type, "hook_device_not_found")) {
        // The type itself serves as "errorId", so the application can tell a denied device from
        // one that was not found.
        Event("HookDeviceError", json, index, true, hook, type);
    } else if (is(type, "no_ice_candidates")) {
        Event("NoIceCandidates", json, index, true, ice, "no_ice_candidates");
    }
}

void SignalingRccCall::TransferMove() {
    // Runs for every received facility, so most of the work is skipped unless the call has a
    // transfer pending.
    if (!call->TransferRequested()) return;
    SignalingRcc* rcc = session->Rcc();
    // Passes this monitor and its user along to the move. If no call comes back, the handle stays
    // on the present one.
    SignalingCall* next = call->MoveToTransferCall(this, rcc->AudioIo(), rcc->VideoIo(), user);
    session->Log("%x/%u:SignalingRccCall::TransferMove() call=%i next=%i", trace_id(session), id,
                 static_cast<int>(call->CallId()), next ? static_cast<int>(next->CallId()) : 0);
    // the handle names the transfer call from now on; the old call's end no longer concerns it
    if (next) call = next;
}

void SignalingRccCall::MonitorRecv(const char* type, json_io& json, uint16_t index) {
    session->Log("%x/%u:SignalingRccCall::MonitorRecv(type=%s)", trace_id(session), id, type);
    // the call passes its media and hook-device events on with what it received
    for (const char* event :
         {"media_data_on", "media_data_off", "media_error", "media_warning", "hook_device_denied",
          "hook_device_not_found", "no_ice_candidates", "facility_recording_started", "facility_recording_stopped"}) {
        // Handled before the "CallInfo" below is started, since MonitorXmit() builds and sends its
        // own message.
        if (is(type, event)) return MonitorXmit(type, json, index);
    }
    RccMessage m("CallInfo", user->Src());
    if (is(type, "setup")) {
        // Passing the message on lets Common() add its conference and instant-message records, as
        // in the other branches.
        Common(m, &json, index);
        Parties(m, &json, index);
        Reconnect(m);
        m.Str(m.Root(), "msg", "r-setup");
    } else if (is(type, "setup_ack")) {
        Common(m, &json, index);
        m.Str(m.Root(), "msg", "r-setup-ack");
    } else if (is(type, "call_proc")) {
        Common(m, &json, index);
        m.Str(m.Root(), "msg", "r-call-proc");
    } else if (is(type, "alert")) {
        Common(m, &json, index);
        m.Str(m.Root(), "msg", "r-alert");
        // The presence of the called side comes as a facility of the alert; its four texts are
        // copied and missing ones left out.
        uint16_t presence = facility(json, index, "presence_notify");
        if (presence != JSON_ID_NONE) {
            uint16_t o = m.Object(m.Root(), "presence");
            for (const char* name : {"contact", "status", "activity", "note"})
                m.Str(o, name, json.get_string(presence, name));
        }
    } else if (is(type, "conn")) {
        Common(m, &json, index);
        Reconnect(m);
        m.Str(m.Root(), "msg", "r-conn");
    } else if (is(type, "channels")) {
        Common(m, &json, index);
        m.Str(m.Root(), "msg", "r-channels");
        if (videoAsked && !(call->Media() && codec_name(call->Media()->VideoCoder())))
            m.Bool(m.Root(), "videoRejected", true);
        // Cleared whether or not video came, so one request is judged by one "r-channels" only.
        // Later ones without video say nothing until SetVideoAsked() is called again.
        videoAsked = false;
    } else if (is(type, "facility")) {
        // Must come before Common(), so that the report already shows the transfer call's state
        // under the unchanged handle id.
        TransferMove();
        Common(m, &json, index);
        m.Str(m.Root(), "msg", "r-facility");
    } else if (is(type, "disc") || is(type, "rel")) {
        // The cause goes along with both messages that end a call, when the call has one.
        Common(m, &json, index);
        Cause(m);
        m.Str(m.Root(), "msg", ("r-" + std::string(type)).c_str());
    } else {
        // An unknown type leaves here, and the message begun above is discarded unsent.
        return;
    }
    session->Send(m);
}

// Gives the present state without an event behind it, so there is no message to take parties or
// records from.
void SignalingRccCall::MonitorSync() {
    session->Log("%x/%u:SignalingRccCall::MonitorSync()", trace_id(session), id);
    RccMessage m("CallInfo", user->Src());
    Common(m);
    Parties(m, nullptr, JSON_ID_NONE);
    m.Str(m.Root(), "msg", "sync");
    int64_t duration = 0;
    // A connect time of 0 means not connected, and the duration stays 0.
    if (int64_t connected = call->ConnectTime()) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // The milliseconds are cut back to whole seconds before the connect time, also in seconds,
        // is taken off: at 1000.9 s with a connect time of 940 the duration is 60. Both must count
        // from the same epoch, and setting the system clock shifts the result.
        const int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        duration = ms / 1000 - connected;
    }
    m.Int(m.Root(), "duration", duration);
    session->Send(m);
}
