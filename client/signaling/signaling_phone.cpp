// The call actions of the native call interface and the signaling app: each names its call by its
// conference id; a missing call is reported ended (reason 1) where the system must drop its own.

#include <cstring>
#include <string>
#include <vector>

#include "client/appplatform/app_websocket.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"

namespace {

constexpr int CALL_ENDED_UNKNOWN = 1;

// Typed numbers lose their decoration and anything outside ASCII; at most size - 1 bytes are kept.
void clean_number(const char* text, char* out, size_t size) {
    size_t n = 0;
    // Null text is read as empty. "+49 (30) 12-34" becomes "+49301234", and text that does not fit
    // is cut without notice.
    for (const char* p = text ? text : ""; *p && n + 1 < size; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // strchr would also find the terminating zero of its list, but c cannot be zero here
        // because the loop ends at the end of the text.
        if (c >= 0x80 || std::strchr("\n\r ()-./:;", c)) continue;
        out[n++] = static_cast<char>(c);
    }
    out[n] = 0;
}

// Digits, * and # may stand anywhere, a comma anywhere but first, and + only first. So "+49,12"
// passes, while "", ",12" and "1+2" do not.
bool dialable(const char* text) {
    if (!*text || *text == ',') return false;
    for (const char* p = text; *p; ++p) {
        if ((*p >= '0' && *p <= '9') || *p == '*' || *p == '#' || *p == ',') continue;
        if (*p == '+' && p == text) continue;
        return false;
    }
    return true;
}

// Null equals only an unset value, so an empty text and a missing one count as different.
bool same(const std::optional<std::string>& a, const char* b) {
    return b ? a && *a == b : !a;
}

} // namespace

// ---- text helpers ----------------------------------------------------------------------------------

const char* Signaling::StripOwnDomain(const char* text, char* buffer) const {
    // The connected client's domain wins; the saved one serves while there is no client or it has
    // no domain.
    const char* domain = client && client->Domain() ? client->Domain() : SavedDomain();
    if (!text || !domain || !*domain) return text;
    size_t length = std::strlen(text), domainLength = std::strlen(domain);
    if (length <= domainLength || text[length - domainLength - 1] != '@' ||
        std::strcmp(text + length - domainLength, domain))
        return text;
    // In that example 3 bytes are kept and the result is "bob". The buffer must hold
    // PHONE_TEXT_SIZE bytes, and the result is either that buffer or the caller's own text, so
    // both must stay alive while it is used.
    size_t kept = length - domainLength - 1;
    if (kept + 1 > PHONE_TEXT_SIZE) return text;
    std::memcpy(buffer, text, kept);
    buffer[kept] = 0;
    return buffer;
}

const char* Signaling::AddOwnDomain(const char* sip, char* buffer) const {
    const char* domain = client && client->Domain() ? client->Domain() : SavedDomain();
    // A name that already has an "@" is returned as it is, whatever domain follows.
    if (!sip || std::strchr(sip, '@') || !domain || !*domain) return sip;
    int n = std::snprintf(buffer, PHONE_TEXT_SIZE, "%s@%s", sip, domain);
    // snprintf returns the length it needed, so a value at or above the size means the text was
    // cut. The plain name is returned then, not half a domain.
    if (n < 0 || static_cast<size_t>(n) >= PHONE_TEXT_SIZE) return sip;
    return buffer;
}

SignalingCall* Signaling::FindCallByUuid(const char* uuid) const {
    // A result other than null implies a registration, and PhoneStartCallAction relies on that.
    // Calls being deleted are passed over, so an action that names one is handled as for a missing
    // call.
    if (!registration || !uuid) return nullptr;
    for (const auto& [id, call] : registration->Calls())
        if (!call->Deleting() && !std::strcmp(call->ConferenceIdText(), uuid)) return call;
    return nullptr;
}

// ---- call actions ----------------------------------------------------------------------------------

void Signaling::PhoneStartCallAction(const char* uuid, const char* number, const char* name, bool video,
                                     bool complete) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneStartCallAction Oooops could not find a call object for uuid %s ", trace_id(this),
                 uuid ? uuid : "");
        if (user) user->ReportCallEnded(uuid, CALL_ENDED_UNKNOWN, false, nullptr);
        return;
    }
    LogWrite("%x:Signaling::PhoneStartCallAction uuid %s video %d", trace_id(this), uuid, video ? 1 : 0);
    char cleaned[PHONE_TEXT_SIZE];
    clean_number(number, cleaned, sizeof(cleaned));
    // The cleaned copy decides only whether the text is a number. If it is not, the SIP name below
    // is taken from the uncleaned text, because cleaning would drop characters such as "." from
    // it.
    if (dialable(cleaned)) {
        // A number the call already has is kept, and the typed one is then ignored together with
        // any digits after its comma. Otherwise "123,45" dials 123 and queues 45.
        if (!call->Remote().number) {
            char* comma = std::strchr(cleaned, ',');
            if (comma) {
                *comma = 0;
                // what follows the first "," is keyed in once the call is connected
                call->QueueDTMF(comma + 1, 0);
            }
            char prefixed[PHONE_TEXT_SIZE];
            // A null result means that there is no prefixed form, and the cleaned number is used
            // unchanged.
            const char* dialled = registration->AddExternalPrefix(cleaned, prefixed, sizeof(prefixed));
            call->SetNumber(dialled ? dialled : cleaned);
        }
        char trunk[PHONE_TEXT_SIZE];
        // This runs for a number set just now as well as for one the call already had. The number
        // is replaced only when the method returns true, with the text it left in trunk.
        if (call->Remote().number && registration->RemoveDeppenNull(call->Remote().Number(), trunk, sizeof(trunk)))
            call->SetNumber(trunk);
    } else if (number) {
        char stripped[PHONE_TEXT_SIZE];
        char bounded[PHONE_TEXT_SIZE];
        // a SIP name longer than the buffer keeps its first 1023 bytes
        std::snprintf(bounded, sizeof(bounded), "%s", number);
        const char* sip = StripOwnDomain(bounded, stripped);
        if (!same(call->Remote().sip, sip)) call->SetSip(sip);
    }
    if (!same(call->Remote().display, name)) call->SetDisplay(name);
    // Number, SIP name, display name and completeness are all in place before StartCall, which
    // starts the call with them.
    call->SetComplete(complete);
    call->StartCall(nullptr, nullptr, nullptr);
}

void Signaling::PhoneAnswerCallAction(const char* uuid) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneAnswerCallAction Oooops could not find a call object for uuid %s ", trace_id(this),
                 uuid ? uuid : "");
        if (user) user->ReportCallEnded(uuid, CALL_ENDED_UNKNOWN, false, nullptr);
        return;
    }
    // As for a call answered by key, the video permission is set before the call is connected.
    call->SetVideoAllowed(callShared.startVideo);
    call->ConnectCall(AudioIo(), VideoIo());
}

// A missing call is only logged here, since the caller is ending it anyway. The error code goes to
// the log and does not reach ClearCall.
void Signaling::PhoneEndCallAction(const char* uuid, int error) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneEndCallAction Oooops could not find a call object for uuid %s ", trace_id(this),
                 uuid ? uuid : "");
        return;
    }
    LogWrite("%x:Signaling::PhoneEndCallAction uuid %s error %d", trace_id(this), uuid, error);
    call->ClearCall(0);
}

void Signaling::PhoneDialNumber(const char* number, const char* sip, const char* name, int videoMode, bool complete,
                                bool addPrefix) {
    LogWrite("%x:Signaling::PhoneDialNumber number: %s(%d) name: %s dn: %s video_mode: %d", trace_id(this),
             number ? number : "", addPrefix ? 1 : 0, sip ? sip : "", name ? name : "", videoMode);
    if (!registration) {
        LogWrite("%x:Signaling::PhoneDialNumber Oooops no registration", trace_id(this));
        return;
    }
    IAudioIo* audio = AudioIo();
    if (!audio) {
        // a call that cannot start would stay idle and stand in the way of later calls
        LogWrite("%x:Signaling::PhoneDialNumber Oooops There is either no audioIo or no call object ", trace_id(this));
        return;
    }
    // number may point into this buffer from here on, so it is declared outside the block below
    // and lasts until the call has been built.
    char prefixed[PHONE_TEXT_SIZE];
    // Without a number there is nothing to prefix, and a call by SIP name alone keeps number null.
    // If no prefixed form comes back, the number stays as passed.
    if (number && addPrefix) {
        const char* withPrefix = registration->AddExternalPrefix(number, prefixed, sizeof(prefixed));
        if (withPrefix) number = withPrefix;
    }
    // The call is not stored or deleted here; it frees itself once released.
    auto* call = new SignalingCall(registration, 0, 0, number, sip, name, complete);
    // Video is allowed if either the shared setting or a video mode other than 0 asks for it.
    call->SetVideoAllowed(callShared.startVideo || videoMode != 0);
    call->StartCall(audio, VideoIo(), nullptr);
}

void Signaling::PhoneHoldCallAction(const char* uuid) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneHoldCallAction Oooops could not find a call object for uuid %s ", trace_id(this),
                 uuid ? uuid : "");
        if (user) user->ReportCallEnded(uuid, CALL_ENDED_UNKNOWN, false, nullptr);
        return;
    }
    call->SendFacilityHold();
}

void Signaling::PhoneRetrieveCallAction(const char* uuid) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneRetrieveCallAction Oooops could not find a call object for uuid %s ",
                 trace_id(this), uuid ? uuid : "");
        if (user) user->ReportCallEnded(uuid, CALL_ENDED_UNKNOWN, false, nullptr);
        return;
    }
    call->SendFacilityRetrieve();
}

void Signaling::PhoneSetMutedCallAction(const char* uuid, bool muted) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneSetMutedCallAction Oooops could not find a call object for uuid %s ",
                 trace_id(this), uuid ? uuid : "");
        // A lost mute request needs no report of an ended call; it is logged and dropped.
        return;
    }
    if (registration) call->SetMuted(muted);
}

void Signaling::PhoneAudioRouteChanged(const char* uuid, const char* deviceId) {
    if (registration && registration->Hw() && deviceId)
        if (IAudioIo* audio = AudioIo()) audio->ChangeDevice(registration->Hw(), deviceId);
    // The device has already been switched at this point, so an unknown uuid stops only the
    // message to the call.
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneAudioRouteChanged Oooops could not find a call object for uuid %s ",
                 trace_id(this), uuid ? uuid : "");
        return;
    }
    if (registration) call->SendFacilityAudioRouteChanged(deviceId);
}

void Signaling::PhonePlayDtmfCallAction(const char* uuid, const char* digits) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhonePlayDtmfCallAction Oooops could not find a call object for uuid %s ",
                 trace_id(this), uuid ? uuid : "");
        if (user) user->ReportCallEnded(uuid, CALL_ENDED_UNKNOWN, false, nullptr);
        return;
    }
    // Null digits are queued as an empty text, so QueueDTMF does not get a null pointer from here.
    call->QueueDTMF(digits ? digits : "", 0);
}

void Signaling::PhoneStartRinging(const char* uuid) {
    SignalingCall* call = FindCallByUuid(uuid);
    if (!call) {
        LogWrite("%x:Signaling::PhoneStartRinging Oooops could not find a call object for uuid %s ", trace_id(this),
                 uuid ? uuid : "");
        return;
    }
    // A request that comes late, for example when the call is already connected, does not start
    // the ringer again. A waiting call may ring whatever its phase.
    if ((call->State() & CALL_PHASE_MASK) == CALL_STATE_ALERTING || (call->State() & CALL_STATE_WAITING))
        StartRinging(call);
}

void Signaling::PhoneCheckIncomingCall(const char* uuid) {
    // A known call needs no check. For an unknown one the registration is sent a "CheckCall"
    // message that carries the uuid as confID.
    if (FindCallByUuid(uuid)) return;
    LogWrite("%x:Signaling::PhoneCheckIncomingCall Oooops could not find a call object for uuid %s ", trace_id(this),
             uuid ? uuid : "");
    if (!registration || !uuid) return;
    // json writes into this buffer, so it has to live until MessageSend has returned.
    std::vector<char> buffer(APP_WEBSOCKET_MESSAGE_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "mt", "CheckCall");
    json.add_string(root, "src", "registration");
    json.add_string(root, "confID", uuid);
    registration->MessageSend(json);
}

void Signaling::LookupInfo(const char* number, json_io& json, uint16_t msg) {
    if (!registration || !number) return;
    // calls ask with their conference id as the request's src; a number names the first call with it
    if (SignalingCall* call = FindCallByUuid(number)) {
        call->LookupInfo(json, msg);
        return;
    }
    // This is the fallback when the text is no conference id. The number must match exactly, and
    // if several calls have it only the first one met gets the result.
    for (const auto& [id, call] : registration->Calls())
        if (!call->Deleting() && call->Remote().number && *call->Remote().number == number) {
            call->LookupInfo(json, msg);
            return;
        }
}

// ---- the call's side ---------------------------------------------------------------------------------

void SignalingCall::SetNumber(const char* number) {
    // Null removes the number, while "" sets an empty one. PhoneStartCallAction tells the two
    // apart when it checks whether a number is there.
    remote.number = number ? std::optional<std::string>(number) : std::nullopt;
}

void SignalingCall::SetSip(const char* sip) {
    remote.sip = sip ? std::optional<std::string>(sip) : std::nullopt;
}

void SignalingCall::SetDisplay(const char* name) {
    remote.display = name ? std::optional<std::string>(name) : std::nullopt;
}

void SignalingCall::LookupInfo(json_io& json, uint16_t msg) {
    // The contact object may be missing. Both texts then stay null and the lookup ends as one
    // without a result.
    uint16_t contact = json.get_object(msg, "contact");
    const char* dn = contact != JSON_ID_NONE ? json.get_string(contact, "dn") : nullptr;
    const char* company = contact != JSON_ID_NONE ? json.get_string(contact, "company") : nullptr;
    if (!dn && !company) {
        Log("LookupInfo no result provided dn:%p company:%p", static_cast<const void*>(dn),
            static_cast<const void*>(company));
        return;
    }
    // A dn of "A" and a company of "B" give "A B"; with just one of them, that one is the name.
    std::string name = dn && company ? std::string(dn) + " " + company : std::string(dn ? dn : company);
    Log("LookupInfo dn:%s last:%s", name.c_str(), remote.Display() ? remote.Display() : "");
    // A repeated answer with the same name ends here, so neither the report nor the monitor event
    // is sent twice.
    if (remote.display && *remote.display == name) return;
    // The new name is stored before the report, so that ReportNameIdentification finds it in
    // place.
    remote.display = name;
    ReportNameIdentification();
    MonitorEvent("contact", json, msg);
}
