// Supplementary services of a call: the facility entries it sends (hold, retrieve, transfer,
// reroute, park, recording state, media statistics, video setup), the two passes over the facilities
// it receives, the PBX's control commands and the control codes of Rc.
#include <cstdio>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"

namespace {

constexpr unsigned ANNOUNCE_MS = 2000;
constexpr unsigned MEDIA_INFO_MS = 5000;
constexpr unsigned APPSHARING_BITRATE = 1024000;
constexpr size_t PARTICIPANT_VIDEO_CHANNELS = 10;

// A "facility" call message with one "fty" entry of the type.
class FacilityMessage {
public:
    FacilityMessage(int32_t call, const char* type) : message(call, "facility") {
        json_io& json = message.Json();
        uint16_t fty = json.add_array(message.Sig(), "fty");
        entry = json.add_object(fty, nullptr);
        json.add_string(entry, "type", type);
    }
    json_io& Json() { return message.Json(); }
    uint16_t Entry() const { return entry; }
    SignalingCallMessage message;

private:
    uint16_t entry;
};

// A party object {"num", "sip"} of the entry; nothing when both are absent or empty.
void add_party(json_io& json, uint16_t parent, const char* name, const char* number, const char* sip) {
    uint16_t o = json.add_object(parent, name);
    if (number) json.add_string(o, "num", number);
    if (sip) json.add_string(o, "sip", sip);
}

std::optional<std::string> text_of(json_io& json, uint16_t o, const char* name) {
    const char* v = json.get_string(o, name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

bool given(const char* s) {
    return s && *s;
}

const char* text_or_dash(const char* s) {
    return s && *s ? s : "-";
}

// The AUDIO_MODE number of a device type: handset 1, headset 4, handsfree 2.
int audio_mode_of_type(int type) {
    switch (type) {
    case AUDIO_DEVICE_HANDSET:
        return 1;
    case AUDIO_DEVICE_HEADSET:
        return 4;
    case AUDIO_DEVICE_HANDSFREE:
        return 2;
    default:
        return 0;
    }
}

} // namespace

// ---- Writers ---------------------------------------------------------------------------------------

void SignalingCall::SendFacilityHold() {
    Log("SendFacilityHold() state=%x", static_cast<unsigned>(state));
    ChangeState(state | CALL_STATE_HELD_LOCALLY);
    if (deleting) return;
    FacilityMessage f(callId, "remote_hold");
    MonitorXmit("facility_hold", f.Json(), f.message.Sig());
    Transmit(f.message, false);
    if (USignaling* user = ReportsTo()) user->ReportCallHold(conferenceIdText);
    heldVideoCoder = media->VideoCoder();
    savedCamera = media->Camera() ? std::optional<std::string>(media->Camera()) : std::nullopt;
    IAudioIo* manager = audio ? audio : signaling->AudioIo();
    if (manager && audioDevice) {
        SendHookCode(manager, audioDevice->c_str(), HOOK_KEY_HELD);
        hookState = HOOK_KEY_HELD;
    }
    if (registration && registration->NumberOfCalls() == 1) {
        media->StopCamera();
        if (video) video->UnshareAllApplications(this);
    }
}

void SignalingCall::SendFacilityRetrieve() {
    Log("SendFacilityRetrieve() state=%x", static_cast<unsigned>(state));
    ChangeState(state & ~CALL_STATE_HELD_LOCALLY);
    if (deleting) return;
    FacilityMessage f(callId, "remote_retrieve");
    MonitorXmit("facility_retrieve", f.Json(), f.message.Sig());
    Transmit(f.message, false);
    if (USignaling* user = ReportsTo()) user->ReportCallRetrieve(conferenceIdText);
    if (audio) {
        audio->Mute(muted, false);
        media->CreateAudioIoChannel();
        const char* device = audioDevice ? audioDevice->c_str()
                             : signaling->CallShared().changedAudioDevice
                                 ? signaling->CallShared().changedAudioDevice->c_str()
                                 : audio->GetDeviceIo(DeviceAppKey());
        if (device) {
            std::string id(device);
            SendHookCode(audio, id.c_str(), HOOK_KEY_RETRIEVED);
            SendHookCode(audio, id.c_str(), HOOK_KEY_OFF_HOOK);
            hookState = HOOK_KEY_OFF_HOOK;
        }
    }
    if (savedCamera) {
        // the camera comes back only to a call that had video when it was held
        if (video && heldVideoCoder) {
            media->CreateVideoIoChannel();
            if (!DoNotStartCamera()) media->StartSavedCamera(savedCamera->c_str());
        }
        savedCamera.reset();
    }
}

void SignalingCall::SendCtIdentify(SignalingCall* call, SignalingCall* other) {
    if (!call || !other || call == other) return;
    // each call is in at most one identification link
    if (call->ctIdentifyTarget || call->ctIdentifySource || other->ctIdentifyTarget || other->ctIdentifySource) {
        call->Log("SendCtIdentify() already linked");
        return;
    }
    call->ctIdentifyTarget = other;
    other->ctIdentifySource = call;
    call->Log("SendCtIdentify() other=%i", static_cast<int>(other->callId));
    FacilityMessage f(call->callId, "ct_identify");
    call->Transmit(f.message, false);
}

void SignalingCall::SendCtInitiate(const char* number, const char* sip) {
    Log("SendCtInitiate(%s:%s)", text_or_dash(number), text_or_dash(sip));
    FacilityMessage f(callId, "ct_initiate");
    add_party(f.Json(), f.Entry(), "dst", number, sip);
    Transmit(f.message, false);
}

void SignalingCall::SendCallReroute(const char* number, const char* sip) {
    Log("SendCallReroute(%s:%s)", text_or_dash(number), text_or_dash(sip));
    FacilityMessage f(callId, "diversion_callreroute");
    f.Json().add_string(f.Entry(), "reason", "CFU");
    add_party(f.Json(), f.Entry(), "called", number, sip);
    Transmit(f.message, false);
}

void SignalingCall::SendPark(const char* number, const char* sip) {
    Log("SendPark(%s:%s)", text_or_dash(number), text_or_dash(sip));
    FacilityMessage f(callId, "cp_park");
    if (given(number) || given(sip))
        add_party(f.Json(), f.Entry(), "parked_to", given(number) ? number : nullptr, given(sip) ? sip : nullptr);
    MonitorXmit("facility_park", f.Json(), f.message.Sig());
    Transmit(f.message, false);
}

void SignalingCall::SetMuted(bool on) {
    muted = on;
    if (audio) audio->Mute(on, false);
    SendFacilityMute();
}

void SignalingCall::SendFacilityMute() {
    // for the monitors only: the PBX does not hear of the microphone
    SignalingCallMessage m(callId, "facility");
    MonitorXmit("facility_mute", m.Json(), m.Sig());
}

void SignalingCall::SendFacilityAudioRouteChanged(const char* route) {
    if (route) audioRoute = std::string(route);
    SignalingCallMessage m(callId, "facility");
    MonitorXmit("facility_audio_route_changed", m.Json(), m.Sig());
}

void SignalingCall::AddTransferSetup(SignalingCallMessage& message, uint16_t fty) {
    if (!transferSetupId) return;
    json_io& json = message.Json();
    uint16_t entry = json.add_object(fty, nullptr);
    json.add_string(entry, "type", "ct_setup");
    message.AddUnsigned(entry, "id", *transferSetupId);
}

// ---- Rc --------------------------------------------------------------------------------------------

void SignalingCall::Rc(int code) {
    signaling->LogWrite("%x/%i:SignalingCall::Rc() uuid %s rc: %d reg=%x", trace_id(this), static_cast<int>(callId),
                        conferenceIdText, code, trace_id(registration));
    switch (code) {
    case 1:
        SendConn();
        break;
    case 8:
        Recording(true);
        break;
    case 9:
        Recording(false);
        break;
    case 10:
        SendFacilityRetrieve();
        break;
    case 14:
    case 15:
        muted = code == 15;
        if (audio) audio->Mute(muted, false);
        break;
    case 42:
        RcAddVideo();
        break;
    case 43:
        RcRemoveVideo();
        break;
    case 44:
        Log("Rc(FTY_REMOTE_CONTROL_START_CAMERA)");
        if (video && !DoNotStartCamera()) media->StartCamera();
        break;
    case 45:
        Log("Rc(FTY_REMOTE_CONTROL_STOP_CAMERA)");
        media->StopCamera();
        break;
    case 46:
    case 47: {
        FacilityMessage f(callId, "video_setup");
        f.Json().add_string(f.Entry(), "mode", "sendonly");
        if (videoConfGuid) f.Json().add_string(f.Entry(), "guid", videoConfGuid->c_str());
        f.message.AddUnsigned(f.Entry(), "bitrate", code == 46 ? APPSHARING_BITRATE : 0);
        Transmit(f.message, false);
        break;
    }
    case 48:
        Log("Rc(FTY_REMOTE_CONTROL_ALLOW_VIDEO)");
        videoDisabled = false;
        break;
    default:
        break;
    }
}

void SignalingCall::Recording(bool on) {
    // a recording that failed stays off; so does one the PBX reported while off by default
    if (media->RecordingStoppedReason() || (recordingStateKnown && !recordingByDefault)) {
        Log("Rc recording %s refused", on ? "on" : "off");
        return;
    }
    media->SetRecording(on);
    FacilityMessage f(callId, "quorvalinde_recording_state");
    f.Json().add_bool(f.Entry(), "on", on);
    Transmit(f.message, false);
}

void SignalingCall::RcAddVideo() {
    Log("Rc(FTY_REMOTE_CONTROL_ADD_VIDEO) videoIo=%x videoIoChannel=%x videoCoder=%u media2=%x localVideoConfig=%p "
        "initializing=%x connecting=%x ignoreAddVideo=%d",
        trace_id(video), 0u, media->VideoCoder(), trace_id(media->VideoMedia()),
        media->HasLocalVideoConfig() ? static_cast<const void*>(media.get()) : nullptr, media->Initializing(),
        media->Connecting(), ignoreAddVideo ? 1 : 0);
    if (ignoreAddVideo) return;
    videoDisabled = false;
    if (!registration || !video) return;
    media->AddVideoSession();
    videoAdded = true;
}

void SignalingCall::RcRemoveVideo() {
    signaling->LogWrite("SignalingCall::Rc(FTY_REMOTE_CONTROL_REM_VIDEO) videoIo=%x videoIoChannel=%x videoCoder=%u "
                        "media2=%x initializing=%x connecting=%x",
                        trace_id(video), 0u, media->VideoCoder(), trace_id(media->VideoMedia()), media->Initializing(),
                        media->Connecting());
    videoDisabled = true;
    media->RemoveVideoSession();
}

// ---- Received facilities -----------------------------------------------------------------------------

bool SignalingCall::FacilitiesFirstPass(json_io& json, uint16_t sig, bool& partiesChanged) {
    ForgetMessageRecords();
    uint16_t fty = json.get_array(sig, "fty");
    if (fty == JSON_ID_NONE) return false;
    // a "name_identification" name replaces the one "ct_complete" gives, wherever it stands
    const char* nameIdentification = nullptr;
    uint16_t cursor = 0;
    for (uint16_t e = json.get_next_object(fty, cursor); e != JSON_ID_NONE; e = json.get_next_object(fty, cursor)) {
        const char* type = json.get_string(e, "type");
        if (type && !std::strcmp(type, "name_identification")) nameIdentification = json.get_string(e, "name");
    }
    bool endReading = false;
    cursor = 0;
    for (uint16_t e = json.get_next_object(fty, cursor); e != JSON_ID_NONE && !endReading && !deleting;
         e = json.get_next_object(fty, cursor)) {
        const char* type = json.get_string(e, "type");
        if (!type) continue;
        if (!std::strcmp(type, "name_identification")) {
            const char* name = json.get_string(e, "name");
            if (name && !remote.display) {
                remote.display = std::string(name);
                partiesChanged = true;
            }
        } else if (!std::strcmp(type, "diverting_leg1") || !std::strcmp(type, "diverting_leg3")) {
            uint16_t p = json.get_object(e, std::strcmp(type, "diverting_leg1") ? "redirection" : "nominated");
            remote = SignalingParty{};
            if (p != JSON_ID_NONE) remote.Set(json.get_string(p, "num"), json.get_string(p, "sip"));
            RemotePartyTaken();
            partiesChanged = true;
        } else if (!std::strcmp(type, "diverting_leg2")) {
            uint16_t d = json.get_object(e, "diverting");
            divertingParty = SignalingParty{};
            if (d != JSON_ID_NONE) divertingParty.Set(json.get_string(d, "num"), json.get_string(d, "sip"));
            divertingParty.display = text_of(json, e, "diverting_name");
            uint16_t o = json.get_object(e, "original_called");
            originalCalledParty = SignalingParty{};
            if (o != JSON_ID_NONE) originalCalledParty.Set(json.get_string(o, "num"), json.get_string(o, "sip"));
            originalCalledParty.display = text_of(json, e, "original_called_name");
            partiesChanged = true;
        } else if (!std::strcmp(type, "ct_setup")) {
            uint16_t d = json.get_object(e, "dst");
            transferDestination = SignalingParty{};
            if (d != JSON_ID_NONE) transferDestination.Set(json.get_string(d, "num"), json.get_string(d, "sip"));
            partiesChanged = true;
        } else if (!std::strcmp(type, "ct_initiate")) {
            TransferRequest(json, e);
        } else if (!std::strcmp(type, "ct_complete")) {
            CtComplete(json, e, nameIdentification);
            partiesChanged = true;
        } else if (!std::strcmp(type, "presence_notify")) {
            if (!presence)
                presence = Presence{text_of(json, e, "contact"), text_of(json, e, "status"),
                                    text_of(json, e, "activity"), text_of(json, e, "note")};
        } else if (!std::strcmp(type, "video_conn")) {
            const char* guid = json.get_string(e, "guid");
            if (guid) {
                videoConfGuid = std::string(guid);
                videoConfMode = json.get_bool(e, "passive") ? "3pty" : "central";
            } else {
                videoConfGuid.reset();
                videoConfMode = nullptr;
            }
        } else if (!std::strcmp(type, "video_capabilities")) {
            multivideo = json.get_bool(e, "multivideo");
        } else if (!std::strcmp(type, "conference_info")) {
            Participant p;
            p.reason = text_of(json, e, "reason");
            uint16_t o = json.get_object(e, "participant");
            if (o != JSON_ID_NONE) {
                p.id = json.get_unsigned(o, "id");
                p.name = text_of(json, o, "name");
                p.inRoomState = text_of(json, o, "inRoomState");
                p.activeSpeaker = text_of(json, o, "activeSpeaker");
                p.muted = text_of(json, o, "muted");
                p.mutedByMod = text_of(json, o, "mutedByMod");
                p.mutedByUser = text_of(json, o, "mutedByUser");
                p.videoOffByMod = text_of(json, o, "videoOffByMod");
                p.videoOffByUser = text_of(json, o, "videoOffByUser");
                p.appSharing = text_of(json, o, "appSharing");
                p.transcribing = text_of(json, o, "transcribing");
                p.hand = text_of(json, o, "hand");
                p.handOnTs = text_of(json, o, "handOnTs");
                p.handOffTs = text_of(json, o, "handOffTs");
                uint16_t r = json.get_object(o, "remote");
                if (r != JSON_ID_NONE) {
                    p.remoteFlags = text_of(json, r, "flags");
                    p.remoteNum = text_of(json, r, "num");
                    p.remoteSip = text_of(json, r, "sip");
                }
                uint16_t channels = json.get_array(o, "videoChannels");
                uint16_t c = 0;
                for (uint16_t v = channels == JSON_ID_NONE ? JSON_ID_NONE : json.get_next_object(channels, c);
                     v != JSON_ID_NONE && p.videoChannels.size() < PARTICIPANT_VIDEO_CHANNELS;
                     v = json.get_next_object(channels, c))
                    p.videoChannels.push_back({text_of(json, v, "id"), text_of(json, v, "bitrate")});
            }
            participant = std::move(p);
        } else if (!std::strcmp(type, "im_message")) {
            InstantMessage m;
            m.type = text_of(json, e, "type");
            m.sender = text_of(json, e, "sender");
            m.senderDn = text_of(json, e, "sender_dn");
            m.data = text_of(json, e, "data");
            m.guid = text_of(json, e, "guid");
            m.mime = text_of(json, e, "mime");
            m.time = json.get_unsigned(e, "time");
            instantMessage = std::move(m);
        } else if (!std::strcmp(type, "quorvalinde_remote_control")) {
            ControlCommand(json, sig, e, endReading);
        }
    }
    return endReading || deleting;
}

void SignalingCall::TransferRequest(json_io& json, uint16_t entry) {
    uint16_t dst = json.get_object(entry, "dst");
    if (dst == JSON_ID_NONE) return;
    PendingTransfer request;
    request.id = json.get_unsigned(entry, "id");
    const char* num = json.get_string(dst, "num");
    if (num) request.number = (flags_contain(json.get_string(dst, "flags"), 'I') ? "+" : "") + std::string(num);
    request.sip = text_of(json, dst, "sip");
    // the peer's own name goes with a transfer to the peer's own number
    if (request.number && remote.number && *request.number == *remote.number && remote.display)
        request.name = remote.display;
    Log("Message ct_initiate id=%u num=%s sip=%s", request.id,
        text_or_dash(request.number ? request.number->c_str() : nullptr),
        text_or_dash(request.sip ? request.sip->c_str() : nullptr));
    transferRequest = std::move(request);
}

void SignalingCall::CtComplete(json_io& json, uint16_t entry, const char* nameIdentification) {
    uint16_t r = json.get_object(entry, "remote");
    remote = SignalingParty{};
    if (r == JSON_ID_NONE) {
        remote.restricted = true;
    } else {
        remote.restricted = flags_contain(json.get_string(r, "flags"), 'R');
        remote.Set(json.get_string(r, "num"), json.get_string(r, "sip"));
        const char* name = json.get_string(entry, "remote_name");
        if (given(name)) remote.display = std::string(name);
    }
    if (nameIdentification) remote.display = std::string(nameIdentification);
    // the new peer is a new party, even with the number of the old one
    lookedUpNumber.reset();
    RemotePartyTaken(true);
}

void SignalingCall::RemotePartyTaken(bool numberOnly) {
    partyTaken = numberOnly ? PARTY_NUMBER_ONLY : PARTY_ANY;
}

void SignalingCall::LookUpRemoteParty() {
    const PartyTaken taken = partyTaken;
    partyTaken = PARTY_NONE;
    if (taken == PARTY_NONE || !remote.number || remote.restricted || remote.display) return;
    if (taken == PARTY_NUMBER_ONLY && remote.sip) return;
    if (lookedUpNumber && *lookedUpNumber == *remote.number) return;
    lookedUpNumber = remote.number;
    RequestLookup();
}

void SignalingCall::RequestLookup() {
    USignaling* user = signaling->User();
    if (!user || !registration || !remote.number) return;
    const DialPlan& plan = registration->Plan();
    auto t = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
    user->LookUp(conferenceIdText, remote.Number(), t(plan.prefixIntl), t(plan.prefixNtl), t(plan.prefixSubs),
                 t(plan.country), t(plan.area), t(plan.subscriber));
}

void SignalingCall::FacilitiesSecondPass(json_io& json, uint16_t sig) {
    uint16_t fty = json.get_array(sig, "fty");
    if (fty == JSON_ID_NONE) return;
    uint16_t cursor = 0;
    for (uint16_t e = json.get_next_object(fty, cursor); e != JSON_ID_NONE && !deleting;
         e = json.get_next_object(fty, cursor)) {
        const char* type = json.get_string(e, "type");
        if (!type) continue;
        if (!std::strcmp(type, "ct_identify_result")) {
            bool found = false;
            uint32_t id = json.get_unsigned(e, "id", &found);
            SignalingCall* other = ctIdentifyTarget;
            if (!found || !other) {
                Log("Message ct_identify_result ignored link=%p", static_cast<void*>(other));
                continue;
            }
            ctIdentifyTarget = nullptr;
            other->ctIdentifySource = nullptr;
            FacilityMessage f(other->callId, "ct_initiate");
            f.message.AddUnsigned(f.Entry(), "id", id);
            other->Transmit(f.message, false);
        } else if (!std::strcmp(type, "call_waiting")) {
            ChangeState(state | CALL_STATE_WAITING);
        } else if (!std::strcmp(type, "co_alerting")) {
            ChangeState(state & ~CALL_STATE_WAITING);
        } else if (!std::strcmp(type, "hold_notify")) {
            ChangeState(state | CALL_STATE_HELD_REMOTELY);
        } else if (!std::strcmp(type, "retrieve_notify")) {
            ChangeState(state & ~CALL_STATE_HELD_REMOTELY);
        } else if (!std::strcmp(type, "video_priority")) {
            videoPriority = json.get_bool(e, "on");
            IVideoIo* manager = video ? video : signaling->VideoIo();
            if (manager) manager->RemoteVideoPriority(this, conferenceIdText, videoPriority);
        } else if (!std::strcmp(type, "quorvalinde_recording_state")) {
            recordingStateKnown = true;
            SignalingCallMessage m(callId, "facility");
            MonitorXmit(json.get_bool(e, "on") ? "facility_recording_started" : "facility_recording_stopped", m.Json(),
                        m.Sig());
        }
    }
}

// ---- Control commands --------------------------------------------------------------------------------

void SignalingCall::ControlCommand(json_io& json, uint16_t sig, uint16_t entry, bool& endReading) {
    const char* control = json.get_string(entry, "control");
    if (!control) return;
    Log("Message quorvalinde_remote_control %s", control);
    auto is = [&](const char* name) { return !std::strcmp(control, name); };
    if (is("ANNOUNCE")) {
        announce = true;
        timers[CALL_TIMER_ANNOUNCE]->Start(ANNOUNCE_MS);
    } else if (is("CONNECT")) {
        RccConnect(json, sig);
        endReading = true;
    } else if (is("MIC_OFF") || is("MIC_ON")) {
        if (!audio) return;
        muted = is("MIC_OFF");
        audio->Mute(muted, false);
        SendFacilityMute();
    } else if (is("REC_ON")) {
        Rc(8);
    } else if (is("REC_OFF")) {
        Rc(9);
    } else if (is("GET_AUDIO_MODE")) {
        SendAudioMode();
    } else if (is("HANDSET") || is("HEADSET") || is("HANDSFREE")) {
        if (!audio) return;
        int type = is("HANDSET") ? AUDIO_DEVICE_HANDSET : is("HEADSET") ? AUDIO_DEVICE_HEADSET : AUDIO_DEVICE_HANDSFREE;
        if (const char* device = audio->DeviceByType(type)) ChangeAudioDevice(device);
    } else if (is("DTMF_DIGIT")) {
        if (const char* digit = json.get_string(entry, "digit")) QueueDTMF(digit, 1);
    } else if (is("INFO_REMOTE_HOLD")) {
        if (state & CALL_STATE_HELD_LOCALLY) return;
        ChangeState(state | CALL_STATE_HELD_LOCALLY);
        if (USignaling* user = ReportsTo()) user->ReportCallHold(conferenceIdText);
    } else if (is("INFO_REMOTE_RETRIEVE")) {
        if (!(state & CALL_STATE_HELD_LOCALLY)) return;
        ChangeState(state & ~CALL_STATE_HELD_LOCALLY);
        HoldOtherCalls(this);
    } else if (is("HOLD")) {
        SendFacilityHold();
    } else if (is("RETRIEVE")) {
        HoldOtherCalls(this);
        SendFacilityRetrieve();
    } else if (is("3PTY_ON")) {
        SendFacilityRetrieve();
    }
}

void SignalingCall::RccConnect(json_io& json, uint16_t sig) {
    if (media->RemoteMediaCmd() == MEDIA_CMD_NONE &&
        (state == CALL_STATE_CONNECTED || state == (CALL_STATE_INCOMING | CALL_STATE_CONNECTED))) {
        Log("Message ignore RCC Connect state=%x", static_cast<unsigned>(state));
        return;
    }
    StopRinging();
    ChangeState(CALL_STATE_INCOMING | CALL_STATE_CONNECTED);
    if (deleting) return;
    if (const char* confId = json.get_string(sig, "confId")) {
        std::snprintf(conferenceIdText, sizeof(conferenceIdText), "%s", confId);
        for (int i = 0; i < 16 && confId[2 * i] && confId[2 * i + 1]; ++i) {
            unsigned byte = 0;
            if (std::sscanf(confId + 2 * i, "%2x", &byte) == 1) conferenceId[i] = static_cast<uint8_t>(byte);
        }
    }
    answered = true;
    HoldOtherCalls(this);
    if (deleting) return;
    if (media->ChannelsClosed()) {
        SendFacilityRetrieve();
        return;
    }
    SignalingCallMessage m(callId, "conn");
    if (media->HasLocalAudioConfig() && !media->SendLocalMedia(m.Json(), m.Sig(), m.Scratch())) m.Spoil();
    Transmit(m, true);
    IAudioIo* manager = audio ? audio : signaling->AudioIo();
    if (manager && audioDevice) {
        SendHookCode(manager, audioDevice->c_str(), HOOK_KEY_OFF_HOOK);
        hookState = HOOK_KEY_OFF_HOOK;
    }
}

void SignalingCall::SendHookCode(IAudioIo* manager, const char* device, uint8_t code) {
    if (!manager || !device || !(manager->DeviceCapabilities(device) & AUDIO_CAP_HOOK_DEVICE)) return;
    // the device is kept for the codes of the call's end
    hookAudioDeviceId = std::string(device);
    manager->SendHookKey(device, code, static_cast<uint8_t>(callId & 0xff),
                         remote.Number() ? remote.Number() : remote.Sip(), remote.Display());
}

void SignalingCall::SendAudioMode() {
    IAudioIo* manager = audio ? audio : signaling->AudioIo();
    if (!manager) return;
    int type = audioDevice ? manager->GetDeviceIoType(audioDevice->c_str()) : 0;
    int mode = audio_mode_of_type(type) | 0x30;
    if (manager->DeviceByType(AUDIO_DEVICE_HEADSET)) mode |= 0x40;
    FacilityMessage f(callId, "quorvalinde_remote_control");
    f.Json().add_string(f.Entry(), "control", "AUDIO_MODE");
    f.message.AddInt(f.Entry(), "mode", mode);
    Transmit(f.message, false);
}

void SignalingCall::HoldOtherCalls(const SignalingCall* except) {
    // a test point's transparent call (class 1) carries no talk: it neither holds the user's calls
    // when it starts nor is held by them
    if (!registration || callClass != 0) return;
    // holding may change the tree (a call that goes): collect first
    std::vector<SignalingCall*> others;
    for (const auto& [id, call] : registration->Calls())
        if (call != this && call != except && call->callClass == 0 && call->Connected() && !call->deleting)
            others.push_back(call);
    for (SignalingCall* call : others)
        if (registration && registration->FindCall(call->callId) == call) call->SendFacilityHold();
}

// ---- Transfer calls ------------------------------------------------------------------------------------

bool SignalingCall::TransferRequested() const {
    return transferRequest && (transferRequest->number || transferRequest->sip || transferRequest->id);
}

void SignalingCall::StartPendingTransfer(const char* type) {
    if (std::strcmp(type, "facility") || !monitors.empty() || !TransferRequested() || !registration || deleting) return;
    Log("MonitorRecv start transfer call id=%u", transferRequest->id);
    CreateTransferCall()->StartCall(audio, video, nullptr);
}

SignalingCall* SignalingCall::MoveToTransferCall(SignalingCallMonitor* monitor, IAudioIo* audio_, IVideoIo* video_,
                                                 SignalingRegistrationMonitor* originating_) {
    if (!TransferRequested() || !registration || deleting || monitor->getList() != &monitors) return nullptr;
    if (!audio_) {
        Log("MoveToTransferCall no audio device manager: transfer id=%u dropped", transferRequest->id);
        transferRequest.reset();
        return nullptr;
    }
    Log("MoveToTransferCall id=%u", transferRequest->id);
    SignalingCall* call = CreateTransferCall();
    // the monitor leaves this call's list for the new call's: this call's end no longer takes it
    call->AddMonitor(monitor);
    call->StartCall(audio_, video_, originating_);
    return call;
}

SignalingCall* SignalingCall::CreateTransferCall() {
    // spent here, whoever carries it out: a request starts one call only
    PendingTransfer request = std::move(*transferRequest);
    transferRequest.reset();
    auto* call = new SignalingCall(registration, 0, 0, request.number ? request.number->c_str() : nullptr,
                                   request.sip ? request.sip->c_str() : nullptr,
                                   request.name ? request.name->c_str() : nullptr, true);
    call->videoAllowed = videoAllowed;
    call->videoDisabled = videoDisabled;
    call->transferSetupId = request.id;
    if (transferCall) transferCall->transferOrigin = nullptr;
    transferCall = call;
    call->transferOrigin = this;
    return call;
}

void SignalingCall::TransferCallMessageRead() {
    SignalingCall* origin = transferOrigin;
    if (!origin || deleting) return;
    transferOrigin = nullptr;
    origin->transferCall = nullptr;
    Log("Message transfer call running: release call %i", static_cast<int>(origin->callId));
    origin->ClearCall(0);
}

void SignalingCall::TakeTransfersFrom(SignalingCall* broken) {
    if (!transferRequest && broken->transferRequest) transferRequest = std::move(broken->transferRequest);
    broken->transferRequest.reset();
    // each link moves only to a place this call has free, and never onto the call itself
    if (SignalingCall* started = broken->transferCall; started && started != this && !transferCall) {
        broken->transferCall = nullptr;
        started->transferOrigin = this;
        transferCall = started;
    }
    if (SignalingCall* origin = broken->transferOrigin; origin && origin != this && !transferOrigin) {
        broken->transferOrigin = nullptr;
        origin->transferCall = this;
        transferOrigin = origin;
    }
    if (SignalingCall* target = broken->ctIdentifyTarget; target && target != this && !ctIdentifyTarget) {
        broken->ctIdentifyTarget = nullptr;
        target->ctIdentifySource = this;
        ctIdentifyTarget = target;
    }
    if (SignalingCall* source = broken->ctIdentifySource; source && source != this && !ctIdentifySource) {
        broken->ctIdentifySource = nullptr;
        source->ctIdentifyTarget = this;
        ctIdentifySource = source;
    }
    // whatever could not move is dropped on both sides
    broken->UnlinkTransfers();
}

void SignalingCall::UnlinkTransfers() {
    if (transferCall) transferCall->transferOrigin = nullptr;
    transferCall = nullptr;
    if (transferOrigin) transferOrigin->transferCall = nullptr;
    transferOrigin = nullptr;
    if (ctIdentifyTarget) ctIdentifyTarget->ctIdentifySource = nullptr;
    ctIdentifyTarget = nullptr;
    if (ctIdentifySource) ctIdentifySource->ctIdentifyTarget = nullptr;
    ctIdentifySource = nullptr;
}

void SignalingCall::ForgetMessageRecords() {
    participant.reset();
    instantMessage.reset();
}

// ---- Timers ----------------------------------------------------------------------------------------------

void SignalingCall::AnnounceTimeout() {
    if (state != (CALL_STATE_INCOMING | CALL_STATE_ALERTING)) return;
    ConnectCall(signaling->AudioIo(), nullptr);
    if (deleting || !announce) return;
    // an announcement is heard, not answered: the microphone stays off
    muted = true;
    if (audio) audio->Mute(true, false);
}

void SignalingCall::MediaInfoTimeout() {
    timers[CALL_TIMER_MEDIA_INFO]->Start(MEDIA_INFO_MS);
    FacilityMessage f(callId, "media_info");
    json_io& json = f.Json();
    auto direction = [&](const char* name, const SignalingCallMedia::Statistics& s) {
        uint16_t o = json.add_object(f.Entry(), name);
        if (const char* coder = codec_name(media->AudioCoder())) json.add_string(o, "audio", coder);
        json.add_bool(o, "srtp", true);
        f.message.AddUnsigned(o, "loss", s.loss);
        f.message.AddUnsigned(o, "jitter", s.jitter);
        f.message.AddUnsigned(o, "roundTrip", s.roundTrip);
        if (const char* coder = codec_name(media->VideoCoder())) json.add_string(o, "video", coder);
    };
    // reports without the direction flag describe what arrives here
    direction("receive", media->OtherStatistics());
    direction("transmit", media->FlaggedStatistics());
    Transmit(f.message, false);
    if (deleting) return;

    // a kind whose packets stopped during the last period is reported once per call
    DataOffCheck("video", media->VideoPacketsTotal(), mediaInfoVideoTotal, videoDataOffReported);
    DataOffCheck("audio", media->AudioPacketsTotal(), mediaInfoAudioTotal, audioDataOffReported);
}

void SignalingCall::DataOffCheck(const char* kind, uint32_t total, uint32_t& previous, bool& reported) {
    const bool stopped = previous && total == previous;
    previous = total;
    if (!stopped || reported) return;
    reported = true;
    Log("TimerOnTimeout no %s packets received", kind);
    if (kind[0] == 'v')
        media->SetNoVideoData(true);
    else
        media->SetNoAudioData(true);
    std::vector<char> buffer(SIGNALING_CALL_EVENT_SIZE);
    json_io json(buffer.data());
    uint16_t root = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(root, "channel", conferenceIdText);
    json.add_string(root, "type", kind);
    MonitorXmit("media_data_off", json, root);
}
