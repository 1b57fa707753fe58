// Reconnection of a call whose media broke down: the side that got "reconnect_info" builds a
// replacement call at the PBX, the other side waits for it and answers it at once; the replacement
// takes over the broken call once its audio connects.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/audio/tones.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/random.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"

namespace {

constexpr unsigned RTP_WATCHDOG_REPEAT_MS = 2500;
constexpr unsigned MEDIA_LOST_TONE_MS = 3000;
constexpr unsigned RECONNECT_SOON_MS = 100;
constexpr unsigned RECONNECT_RESPONSE_MS = 15000;
constexpr unsigned RECONNECT_REQUEST_MS = 30000;
constexpr unsigned RETRY_INTERVAL_MAX_MS = 2000;
constexpr unsigned RETRY_INTERVAL_STEP_MS = 250;
constexpr uint32_t MEDIA_CODE_NO_RTP = 0x5000f;
constexpr uint32_t MEDIA_LOST_TONE_FLAGS = 0x2c;

// Two short beeps.
constexpr ToneSegment MEDIA_LOST_TONE[2] = {{100, 100, 620, -3072, 0, 0}, {100, 100, 620, -3072, 0, 0}};

const char* text_or_dash(const std::optional<std::string>& s) {
    return s ? s->c_str() : "-";
}

bool equal(const std::optional<std::string>& a, const char* b) {
    return a && b && *a == b;
}

} // namespace

// ---- the agreement and a replacement setup --------------------------------------------------------

bool SignalingCall::ReadReconnectFacilities(json_io& json, uint16_t sig) {
    bool replacementSetup = false;
    uint16_t fty = json.get_array(sig, "fty");
    uint16_t cursor = 0;
    for (uint16_t f = fty != JSON_ID_NONE ? json.get_next_object(fty, cursor) : JSON_ID_NONE; f != JSON_ID_NONE;
         f = json.get_next_object(fty, cursor)) {
        const char* type = json.get_string(f, "type");
        if (!type) continue;
        const char* hw = json.get_string(f, "hw");
        if (!std::strcmp(type, "reconnect_init")) {
            reconnectInitRecv = true;
            Log("Message(%s) reconnect_init FTY hw:%s id:%d", json.get_string(sig, "type"), hw ? hw : "-",
                static_cast<int>(json.get_int(f, "id")));
        } else if (!std::strcmp(type, "reconnect_info")) {
            const char* sip = json.get_string(f, "sip");
            remoteCallId = json.get_int(f, "id");
            remoteHw = hw ? std::optional<std::string>(hw) : std::nullopt;
            remoteSip = sip ? std::optional<std::string>(sip) : std::nullopt;
            Log("Message(%s) reconnect_info FTY hw:%s sip:%s id:%d", json.get_string(sig, "type"),
                text_or_dash(remoteHw), text_or_dash(remoteSip), static_cast<int>(remoteCallId));
        } else if (!std::strcmp(type, "reconnect_setup")) {
            reconnectSetupId = json.get_int(f, "id");
            reconnectSetupHw = hw ? std::optional<std::string>(hw) : std::nullopt;
            reconnectSetupReceived = true;
            replacementSetup = true;
        }
    }
    // a setup from the party of the call that waits aside is that call's replacement
    SignalingCall* pending = registration ? registration->PendingReconnectCall() : nullptr;
    uint16_t cg = json.get_object(sig, "cg");
    if (pending && pending != this && cg != JSON_ID_NONE) {
        const char* num = json.get_string(cg, "num");
        const char* sip = json.get_string(cg, "sip");
        if (equal(pending->remote.number, num) || equal(pending->remote.sip, sip) ||
            equal(pending->remote.number, sip) || equal(pending->remote.sip, num)) {
            reconnectMatchedByParty = true;
            reconnectSetupReceived = true;
            replacementSetup = true;
        }
    }
    if (replacementSetup && registration)
        Log("Message(%s) reconnect_setup FTY hw:%s id:%d(pending=%d) (%s) reconnectingCallDelete=%p "
            "pendingReconnectCall=%p",
            json.get_string(sig, "type"), text_or_dash(reconnectSetupHw), static_cast<int>(reconnectSetupId),
            pending ? static_cast<int>(pending->reconnectId) : 0, reconnectMatchedByParty ? "party" : "id",
            static_cast<void*>(registration->ReconnectingCallDelete()), static_cast<void*>(pending));
    // only a call that is not yet linked is a replacement; later messages are read as usual
    return replacementSetup && !reconnectedCall && registration;
}

void SignalingCall::ReconnectSetup(json_io& json, uint16_t sig) {
    SignalingRegistration* r = registration;
    if (const char* confId = json.get_string(sig, "confId")) {
        std::snprintf(conferenceIdText, sizeof(conferenceIdText), "%s", confId);
        for (int i = 0; i < 16 && confId[2 * i] && confId[2 * i + 1]; ++i) {
            unsigned byte = 0;
            if (std::sscanf(confId + 2 * i, "%2x", &byte) == 1) conferenceId[i] = static_cast<uint8_t>(byte);
        }
    }
    SignalingCall* broken = nullptr;
    SignalingCall* aside = r->ReconnectingCallDelete();
    SignalingCall* pending = r->PendingReconnectCall();
    if (aside && aside != this && !reconnectMatchedByParty && aside->reconnectId == reconnectSetupId) {
        broken = aside;
    } else if (pending && pending != this && (reconnectMatchedByParty || pending->reconnectId == reconnectSetupId)) {
        broken = pending;
        pending->timers[CALL_TIMER_RECONNECT_REQUEST]->Cancel();
    } else {
        for (const auto& [id, call] : r->Calls())
            if (call != this && call->reconnectId == reconnectSetupId) {
                broken = call;
                break;
            }
    }
    if (!broken || broken->deleting) {
        Log("Message(%s) original call not found!", json.get_string(sig, "type"));
        cause = 0;
        SendRel();
        return;
    }
    if (SignalingCall* first = broken->reconnectingCall; first && first != this && first->reconnectSetupReceived) {
        // the far side's replacement is under way already: a second one would take the broken
        // call's link from it and leave it behind
        Log("Message(%s) original call has a replacement %p", json.get_string(sig, "type"), static_cast<void*>(first));
        cause = 0;
        SendRel();
        return;
    }
    remote = broken->remote;
    videoAllowed = broken->videoAllowed;
    // the replacement works with the broken call's devices until it takes over
    audio = broken->audio;
    video = broken->video;
    audioDevice = broken->audioDevice;
    reconnectedCall = broken;
    broken->reconnectingCall = this;
    media->RecvRemoteMedia(json, sig);
    if (deleting) return;
    media->CreateMedia(false);
    if (video && !videoDisabled &&
        ((videoAllowed && media->RemoteMediaCmd() == MEDIA_CMD_REQUEST) || media->HasRemoteVideoConfig())) {
        media->CreateVideoIoChannel();
        if (!DoNotStartCamera()) media->AdoptCamera(broken->media->Camera());
        media->CreateMedia(true);
    }
    SendConn();
}

void SignalingCall::AddReconnectSetup(SignalingCallMessage& m, uint16_t fty) {
    json_io& json = m.Json();
    SignalingCall* broken = reconnectedCall;
    if (!broken) return;
    uint16_t entry = json.add_object(fty, nullptr);
    json.add_string(entry, "type", "reconnect_setup");
    if (broken->remoteSip) json.add_string(entry, "sip", broken->remoteSip->c_str());
    if (broken->remoteHw) json.add_string(entry, "hw", broken->remoteHw->c_str());
    m.AddInt(entry, "id", broken->remoteCallId);
    timers[CALL_TIMER_RECONNECT_RESPONSE]->Start(RECONNECT_RESPONSE_MS);
}

void SignalingCall::AddReconnectInfo(SignalingCallMessage& m) {
    json_io& json = m.Json();
    const uint16_t sig = m.Sig();
    if (!reconnectInitRecv && !reconnectSetupReceived) return;
    uint16_t fty = json.get_array(sig, "fty");
    if (fty == JSON_ID_NONE) fty = json.add_array(sig, "fty");
    uint16_t entry = json.add_object(fty, nullptr);
    json.add_string(entry, "type", "reconnect_info");
    m.AddInt(entry, "id", reconnectId);
    const char* hw = registration ? registration->Hw() : nullptr;
    json.add_string(entry, "hw", hw ? hw : "");
}

// ---- the replacement on the reconnecting side -----------------------------------------------------

bool SignalingCall::PbxUp() const {
    if (!registration) return false;
    SignalingClient* client = signaling->Client();
    return client && client->Connected() && registration->Registered();
}

void SignalingCall::RetryLater() {
    timers[CALL_TIMER_RECONNECT]->Start(retryInterval);
    if (retryInterval < RETRY_INTERVAL_MAX_MS) retryInterval += RETRY_INTERVAL_STEP_MS;
}

void SignalingCall::CreateReconnectCall(SignalingCall* broken) {
    if (!broken || broken->deleting) return;
    if (!broken->PbxUp() || broken->reconnectingCall) {
        broken->RetryLater();
        return;
    }
    broken->Log("CreateReconnectCall reconnect call to num=%s sip=%s", text_or_dash(broken->remote.number),
                text_or_dash(broken->remote.sip));
    auto* call = new SignalingCall(broken->registration, 0, 0, broken->remote.Number(), broken->remote.Sip(),
                                   broken->remote.Display(), broken->complete); // frees itself
    call->videoAllowed = broken->videoAllowed;
    broken->signaling->CallAdded(call, nullptr);
    if (call->deleting) return;
    broken->reconnectingCall = call;
    call->reconnectedCall = broken;
    call->StartReconnectCall(broken->audio, broken->video, broken->originating);
}

void SignalingCall::StartReconnectCall(IAudioIo* audio_, IVideoIo* video_, SignalingRegistrationMonitor* originating_) {
    Entry entry(this);
    uuid_new(conferenceId);
    for (int i = 0; i < 16; ++i) std::snprintf(conferenceIdText + 2 * i, 3, "%02x", conferenceId[i]);
    Log("StartReconnectCall() videoAllowed=%u confId=%s", videoAllowed ? 1u : 0u, conferenceIdText);
    audio = audio_;
    video = video_;
    originating = originating_;
    if (reconnectedCall) audioDevice = reconnectedCall->audioDevice;
    // no device starts and no call is held: the broken call's devices serve until the takeover
    media->CreateMedia(false);
    if (video && videoAllowed) {
        media->CreateVideoIoChannel();
        media->CreateMedia(true);
    }
}

void SignalingCall::ReconnectCall(bool sync) {
    Log("ReconnectCall remoteCallId = %d", static_cast<int>(remoteCallId));
    if (remoteCallId && !timers[CALL_TIMER_RECONNECT]->IsRunning())
        timers[CALL_TIMER_RECONNECT]->Start(RECONNECT_SOON_MS);
    if (sync) MonitorSync();
}

void SignalingCall::AwaitReplacement(unsigned ms, bool unlessRunning) {
    if (unlessRunning && timers[CALL_TIMER_RECONNECT_REQUEST]->IsRunning()) return;
    timers[CALL_TIMER_RECONNECT_REQUEST]->Start(ms);
}

// ---- takeover and the end of the broken call ------------------------------------------------------

void SignalingCall::TakeOverBrokenCall() {
    SignalingCall* broken = reconnectedCall;
    if (!broken || !registration) return;
    Entry entry(this);
    Log("TakeOverBrokenCall broken=%p confId=%s", static_cast<void*>(broken), broken->conferenceIdText);
    // from here on this is the call; the broken one only ends
    reconnectedCall = nullptr;
    broken->reconnectingCall = nullptr;
    if (registration->ActiveCall() == broken) registration->SetActiveCall(this);
    if (broken->connectTime) connectTime = broken->connectTime;
    broken->reconnectConfId = std::string(conferenceIdText);
    std::memcpy(conferenceIdText, broken->conferenceIdText, sizeof(conferenceIdText));
    // the devices and the hook device follow the call: the broken call releases neither
    audioDevice = broken->audioDevice;
    hookAudioDeviceId = std::move(broken->hookAudioDeviceId);
    broken->hookAudioDeviceId.reset();
    hookState = broken->hookState;
    if (!media->Camera() && broken->media->Camera() && !DoNotStartCamera()) media->AdoptCamera(broken->media->Camera());
    if (broken->state & CALL_STATE_HELD_LOCALLY) ChangeState(state | CALL_STATE_HELD_LOCALLY);
    if (broken->muted) {
        muted = true;
        if (audio) audio->Mute(true, false);
    }
    // so do its transfers: the calls linked to it name this call from now on
    TakeTransfersFrom(broken);
    MonitorSync();
    ClearReconnectedCall(broken, 0);
}

void SignalingCall::ClearReconnectedCall(SignalingCall* broken, int cause_) {
    if (!broken) return;
    Entry entry(broken);
    broken->Log("ClearReconnectedCall() state:%x callNotInBtree:%d reconnectConfId:%p",
                static_cast<unsigned>(broken->state), broken->callNotInTree ? 1 : 0,
                broken->reconnectConfId ? static_cast<const void*>(broken->reconnectConfId->c_str()) : nullptr);
    if (USignaling* user = broken->ReportsTo())
        user->ReportCallEnded(broken->conferenceIdText,
                              cause_ == CAUSE_NON_SELECTED_USER ? CALL_ENDED_NOT_SELECTED : CALL_ENDED_NORMAL, true,
                              broken->reconnectConfId ? broken->reconnectConfId->c_str() : nullptr);
    broken->cause = cause_;
    if (broken->registration && !broken->callNotInTree) {
        broken->SendRel();
        return;
    }
    // its call id belongs to the replacement by now: nothing goes to the PBX
    SignalingCallMessage m(broken->callId, "rel");
    if (cause_) m.AddCause(cause_);
    broken->ChangeState(CALL_STATE_IDLE);
    broken->MonitorXmit("rel", m.Json(), m.Sig());
    broken->Log("ClearReconnectedCall() deleting=%d muted=%d registration=%p hookAudioDeviceId=%p hookState=%d",
                broken->deleting ? 1 : 0, broken->muted ? 1 : 0, static_cast<void*>(broken->registration),
                broken->hookAudioDeviceId ? static_cast<const void*>(broken->hookAudioDeviceId->c_str()) : nullptr,
                static_cast<int>(broken->hookState));
    if (broken->deleting) return;
    broken->Unlink();
    // a call linked to it by a transfer must not name it once it is gone
    broken->UnlinkTransfers();
    broken->deleting = true;
    while (SignalingCallMonitor* monitor = broken->monitors.front()) delete monitor;
    if (SignalingRegistration* r = broken->registration) {
        broken->ForgetFromRegistration();
        broken->state = CALL_STATE_IDLE;
        r->StateChanged(broken);
        broken->registration = nullptr;
    }
    for (auto& timer : broken->timers) timer->Cancel();
    if (broken->media->Close()) broken->Destroy();
}

// Breaks the links of a reconnection in both directions.
void SignalingCall::Unlink() {
    if (SignalingCall* broken = reconnectedCall) {
        if (broken->reconnectingCall == this) broken->reconnectingCall = nullptr;
        reconnectedCall = nullptr;
    }
    if (SignalingCall* replacement = reconnectingCall) {
        if (replacement->reconnectedCall == this) replacement->reconnectedCall = nullptr;
        reconnectingCall = nullptr;
        if (registration && registration->ActiveCall() == this) registration->SetActiveCall(replacement);
    }
}

// A call that goes drops the registration's references to it.
void SignalingCall::ForgetFromRegistration() {
    if (!registration) return;
    if (registration->ReconnectingCallDelete() == this) registration->SetReconnectingCallDelete(nullptr);
    if (registration->PendingReconnectCall() == this) registration->SetPendingReconnectCall(nullptr);
}

// ---- causes 41 and 63 -----------------------------------------------------------------------------

bool SignalingCall::ReconnectRelease(const char* type) {
    if (cause == CAUSE_TEMPORARY_FAILURE) {
        Log("Message(%s) reconnectInitRecv=%d(%d) remoteCallId=%d reconnectingCall=%p reconnectedCall=%p", type,
            reconnectInitRecv ? 1 : 0, reconnectSetupReceived ? 1 : 0, static_cast<int>(remoteCallId),
            static_cast<void*>(reconnectingCall), static_cast<void*>(reconnectedCall));
        if (reconnectInitRecv || reconnectSetupReceived) {
            // the waiting side keeps the call for its replacement
            timers[CALL_TIMER_RECONNECT_REQUEST]->Start(RECONNECT_REQUEST_MS);
            return true;
        }
        if (!reconnectingCall) {
            if (remoteCallId && !reconnectedCall) {
                CreateReconnectCall(this);
                return true;
            }
            if (SignalingCall* broken = reconnectedCall) {
                releasedSilently = true;
                broken->ReconnectCall(false);
            }
            return false;
        }
        return !reconnectedCall;
    }
    SignalingCall* broken = reconnectedCall;
    if (!broken) {
        SignalingCall* replacement = reconnectingCall;
        if (std::strcmp(type, "rel") || !replacement || (replacement->state & CALL_PHASE_MASK) != CALL_STATE_CONNECTED)
            return false;
        // The old leg went at the PBX after the answered replacement (the peer took it over
        // first): the replacement takes the call over now, nothing more goes out for the old leg.
        Log("Message(%s) handed over to %p", type, static_cast<void*>(replacement));
        if (registration && !callNotInTree) {
            if (registration->ActiveCall() == this) registration->SetActiveCall(replacement);
            registration->RemoveCall(this);
            callNotInTree = true;
        }
        replacement->TakeOverBrokenCall();
        return true;
    }
    Log("Message(%s) this->cause=%d reconnectedCall=%p", type, cause, static_cast<void*>(broken));
    broken->reconnectingCall = nullptr;
    if (cause == CAUSE_SERVICE_NOT_AVAILABLE) {
        // the peer refuses: the reconnection is over
        reconnectedCall = nullptr;
        ClearReconnectedCall(broken, 0);
    } else {
        // still linked one way, so that Delete puts a broken call set aside back
        broken->RetryLater();
    }
    Delete();
    return true;
}

bool SignalingCall::ReconnectProgress() {
    if (reconnectInitRecv || reconnectSetupReceived) return false;
    if (SignalingCall* broken = reconnectedCall; broken && !reconnectingCall) {
        broken->ReconnectCall(false);
        cause = 0;
        SendRel();
        return true;
    }
    if (remoteCallId && !reconnectingCall && !reconnectedCall) CreateReconnectCall(this);
    return false;
}

void SignalingCall::SendProgress() {
    SignalingCallMessage m(callId, "progress");
    m.AddCause(CAUSE_TEMPORARY_FAILURE);
    Transmit(m, !ReplacesBrokenCall());
}

// ---- media events ----------------------------------------------------------------------------------

void SignalingCall::RtpReconnectNeeded(const MediaEvent& event) {
    if (!registration) {
        signaling->LogWrite("%x/%i:SignalingCall::RtpReconnectNeeded without registration", trace_id(this),
                            static_cast<int>(callId));
        return;
    }
    Entry entry(this);
    if (remoteCallId) {
        const bool linked = reconnectedCall || reconnectingCall;
        if (!timers[CALL_TIMER_MEDIA_LOST_TONE]->IsRunning()) timers[CALL_TIMER_MEDIA_LOST_TONE]->Start(0);
        CreateReconnectCall(this);
        if (!linked)
            if (USignaling* user = signaling->User())
                user->SendEvent(event.code, event.text.c_str(), event.source.c_str());
        return;
    }
    if ((reconnectInitRecv || reconnectSetupReceived) && PbxUp() && !sigProgressSent) {
        if (reconnectedCall) {
            ReleaseReplacement();
            return;
        }
        if (!timers[CALL_TIMER_MEDIA_LOST_TONE]->IsRunning()) timers[CALL_TIMER_MEDIA_LOST_TONE]->Start(0);
        SendProgress();
        sigProgressSent = true;
    }
}

void SignalingCall::ReplacementMediaFailed() {
    Entry entry(this);
    if (SignalingCall* broken = reconnectedCall) {
        // linked one way still, so that Delete puts a broken call set aside back
        broken->reconnectingCall = nullptr;
        if (remoteCallId)
            broken->RetryLater();
        else
            broken->sigProgressSent = false;
    }
    ReleaseReplacement();
}

// The broken call went before its replacement took it over (it was cleared here, or the peer
// released it before answering the replacement): the replacement goes too, unseen.
void SignalingCall::ReleaseOrphan() {
    if (deleting) return;
    Log("ReleaseOrphan state:%x", static_cast<unsigned>(state));
    releasedSilently = true;
    cause = 0;
    SendRel();
}

// A replacement that failed goes with cause 26; the devices belong to the broken call.
void SignalingCall::ReleaseReplacement() {
    cause = CAUSE_NON_SELECTED_USER;
    SendRel();
}

// ---- timers ----------------------------------------------------------------------------------------

void SignalingCall::RtpWatchdog() {
    const uint32_t packets = media->AudioPackets();
    if (packets != 0 && packets == lastAudioPackets) {
        if (++rtpMisses == 2) {
            SignalingRegistration* r = registration;
            Log("TimerOnTimeout no RTP packets remoteCallId=%d reconnectInitRecv=%d(%d) sigProgressSent=%d "
                "registration(%p)=%d,%d numAudioPackets=%u",
                static_cast<int>(remoteCallId), reconnectInitRecv ? 1 : 0, reconnectSetupReceived ? 1 : 0,
                sigProgressSent ? 1 : 0, static_cast<void*>(r),
                signaling->Client() && signaling->Client()->Connected() ? 1 : 0, r && r->Registered() ? 1 : 0, packets);
            if (remoteCallId) {
                timers[CALL_TIMER_MEDIA_LOST_TONE]->Start(0);
                CreateReconnectCall(this);
                if (USignaling* user = signaling->User())
                    user->SendEvent(MEDIA_CODE_NO_RTP, "RECONNECT: No RTP Audio received", "RTP");
            } else if ((reconnectInitRecv || reconnectSetupReceived) && PbxUp() && !sigProgressSent) {
                timers[CALL_TIMER_MEDIA_LOST_TONE]->Start(0);
                SendProgress();
                sigProgressSent = true;
            }
        }
    } else {
        if (rtpMisses >= 2 && !reconnectingCall && timers[CALL_TIMER_MEDIA_LOST_TONE]->IsRunning()) {
            // the media came back by itself: no more beeps for it
            timers[CALL_TIMER_MEDIA_LOST_TONE]->Cancel();
            StopTone();
        }
        rtpMisses = 0;
    }
    lastAudioPackets = packets;
    if (!deleting && registration) timers[CALL_TIMER_RTP_WATCHDOG]->Start(RTP_WATCHDOG_REPEAT_MS);
}

void SignalingCall::MediaLostTone() {
    Log("mediaLostToneTimer");
    if (audio) audio->PlayTone(MEDIA_LOST_TONE_FLAGS, 2, MEDIA_LOST_TONE);
    timers[CALL_TIMER_MEDIA_LOST_TONE]->Start(MEDIA_LOST_TONE_MS);
    SignalingCallMessage m(callId, "reconnecting");
    MonitorXmit("reconnecting", m.Json(), m.Sig());
}

void SignalingCall::ReconnectTimerExpired(int timer) {
    switch (timer) {
    case CALL_TIMER_RECONNECT:
        if (remoteCallId) {
            Log("TimerOnTimeout reconnect timer");
            CreateReconnectCall(this);
        }
        return;
    case CALL_TIMER_RTP_WATCHDOG:
        RtpWatchdog();
        return;
    case CALL_TIMER_RECONNECT_RESPONSE: {
        Log("reconnectCallResponse timer, no answer received! reconnectedCall=%p", static_cast<void*>(reconnectedCall));
        if (SignalingCall* broken = reconnectedCall) {
            broken->reconnectingCall = nullptr;
            broken->RetryLater();
        }
        releasedSilently = true;
        ClearCall(CAUSE_NON_SELECTED_USER);
        return;
    }
    case CALL_TIMER_RECONNECT_REQUEST: {
        SignalingRegistration* r = registration;
        Log("reconnectCallRequest timer, no setup received! pendingReconnectCall=%p reconnectingCallDelete=%p",
            r ? static_cast<void*>(r->PendingReconnectCall()) : nullptr,
            r ? static_cast<void*>(r->ReconnectingCallDelete()) : nullptr);
        ClearCall(0);
        if (r) {
            if (r->ReconnectingCallDelete() == this) r->SetReconnectingCallDelete(nullptr);
            if (r->PendingReconnectCall() == this) r->SetPendingReconnectCall(nullptr);
        }
        return;
    }
    case CALL_TIMER_MEDIA_LOST_TONE:
        MediaLostTone();
        return;
    default:
        return;
    }
}
