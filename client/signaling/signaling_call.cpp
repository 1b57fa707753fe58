/*
 * Runs one phone call from creation to destruction, turning operations such as StartCall() and
 * ConnectCall() into signaling messages and received messages into state changes, media work and
 * reports. Message() takes a received message through a fixed order: parties, reconnect data,
 * facilities, the type itself, media, video, then the monitors. Outgoing messages go through
 * Transmit(), and ChangeState() keeps the registration and the connected-state timers in step. A
 * call ends in stages: a release or ClearCall() leads to Delete(), which detaches it, and
 * Destroy() frees it once its media has closed. Hook device state and a changed audio device are
 * shared between calls through CallShared(). Callbacks can delete the call in the middle of an
 * operation, so code after them tests the deleting flag.
 */
#include "client/signaling/signaling_call.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/appplatform/app_websocket.h"
#include "client/audio/tones.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/random.h"
#include "client/core/version.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"
#include "client/signaling/signaling_rtptp.h"

namespace {

constexpr unsigned MEDIA_INFO_MS = 5000;
constexpr unsigned RTP_WATCHDOG_MS = 5000;
constexpr unsigned RECONNECT_RESPONSE_MS = 15000;

// Null and empty text both become "-", so the result can go straight to a %s.
const char* text_or_dash(const char* s) {
    return s && *s ? s : "-";
}

// Absent matches absent alone: an absent text and "" count as different, because the second
// argument is then a non-null pointer.
bool same(const std::optional<std::string>& a, const char* b) {
    return a ? (b && *a == b) : !b;
}

// Facilities of a message by type, in order.
template <class F>
void for_each_facility(json_io& json, uint16_t sig, F&& f) {
    // A message without an "fty" array has no facilities and f is not called. Entries without a
    // "type" are passed over, but the walk goes on behind them.
    uint16_t fty = json.get_array(sig, "fty");
    if (fty == JSON_ID_NONE) return;
    uint16_t cursor = 0;
    for (;;) {
        uint16_t entry = json.get_next_object(fty, cursor);
        if (entry == JSON_ID_NONE) break;
        const char* type = json.get_string(entry, "type");
        if (type) f(type, entry);
    }
}

bool has_facility(json_io& json, uint16_t sig, const char* wanted) {
    bool found = false;
    for_each_facility(json, sig, [&](const char* type, uint16_t) { found = found || !std::strcmp(type, wanted); });
    return found;
}

} // namespace

unsigned SignalingCall::alive = 0;

// The registration must not be null, since signaling is taken from it in the initializer list. A
// callId of 0 asks for a new id.
SignalingCall::SignalingCall(SignalingRegistration* registration, int callClass, int32_t callId, const char* number,
                             const char* sip, const char* display, bool complete)
    : registration(registration), signaling(registration->GetSignaling()), callClass(callClass), callId(callId),
      complete(complete) {
    ++alive;
    signaling->CallCreated();
    for (auto& timer : timers) timer = std::make_unique<ITimer>(signaling->Iomux(), this);
    // The id has to be final before InsertCall() below enters the call in the registration.
    if (this->callId == 0) this->callId = registration->AllocateCallId();
    remote.Set(number, sip);
    if (display) remote.display = std::string(display);
    reconnectId = registration->NextReconnectId();
    videoAllowed = signaling->CallShared().startVideo;
    media = std::make_unique<SignalingCallMedia>(this, signaling->Iomux(), signaling);
    // Comes after the timers, the remote party and the media exist, so whoever finds the call
    // through the registration meets a complete one.
    registration->InsertCall(this);
    Log("SignalingCall()");
}

SignalingCall::~SignalingCall() {
    --alive;
    // whichever path ended the call, no other call or the registration keeps naming it
    UnlinkTransfers();
    Unlink();
    // Delete() clears registration, so this branch serves a call that is destroyed without having
    // gone through Delete().
    if (registration) {
        registration->RemoveCall(this);
        ForgetFromRegistration();
    }
    // the media side goes first: it may still name the call while it ends
    media.reset();
    signaling->CallDestroyed();
}

// May free the object at once, so a caller must not touch the call afterwards. Delete() and
// MediaClosed() have it as their last step for that reason.
void SignalingCall::Destroy() {
    // inside one of its own operations the call goes when that operation returns
    if (entered) {
        destroyPending = true;
        return;
    }
    delete this;
}

// The text is cut at 511 characters plus terminator; longer output is shortened, not overrun.
void SignalingCall::Log(const char* format, ...) const {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    signaling->LogWrite("%x/%i:SignalingCall::%s", trace_id(this), static_cast<int>(callId), text);
}

// ---- operations ----------------------------------------------------------------------------------

void SignalingCall::StartCall(IAudioIo* audio_, IVideoIo* video_, SignalingRegistrationMonitor* originating_) {
    // The call can come here more than once. A first pass may park it until the registration is
    // ready; for a call that reports to the user side, a pass with startRequested unset sends the
    // request and a later one, with it set, carries on into ContinueStartCall().
    Entry entry(this);
    if (!startRequested) {
        uuid_new(conferenceId);
        // Two hex digits per byte at offset 2*i: byte 1 with value 0x0a puts "0a" at offsets 2 and
        // 3. The terminator written after each pair is overwritten by the next pair, and the last
        // one lands at offset 32, so the text needs 33 characters.
        for (int i = 0; i < 16; ++i) std::snprintf(conferenceIdText + 2 * i, 3, "%02x", conferenceId[i]);
        Log("StartCall() videoAllowed=%u confId=%s", videoAllowed ? 1u : 0u, conferenceIdText);
        signaling->CallShared().lastDialled = remote;
        audio = audio_;
        video = video_;
        originating = originating_;
    } else {
        // the user's phone action: the call goes on
        if (audio_) audio = audio_;
        // A null manager on a later pass leaves the one stored before in place.
        if (video_) video = video_;
    }
    if (!registration) return;
    SignalingClient* client = signaling->Client();
    // The call waits until the client is connected and the registration is either registered or in
    // error. An error does not hold the call back, so it is not parked for a registration that
    // failed.
    if (!client || !client->Connected() || (!registration->Registered() && !registration->Error())) {
        registrationWait = true;
        return;
    }
    registrationWait = false;
    external = remote.number ? registration->IsExternalNumber(remote.Number()) : false;
    recordingByDefault = signaling->Parameters()->recordingByDefault;
    // startRequested is set before the request goes out, so that an answer arriving as another
    // StartCall() continues the call instead of asking again.
    if (USignaling* user = ReportsTo(); !startRequested && user) {
        startRequested = true;
        std::string sipWithDomain = ReportedSip();
        const char* number = ReportedNumber();
        // The number is preferred and the SIP name stands in for it. With neither, the user side
        // gets an empty string rather than null.
        user->RequestStartCall(conferenceIdText, number ? number : sipWithDomain.c_str(), remote.Display(),
                               video && videoAllowed, complete);
        return;
    }
    startRequested = true;
    ContinueStartCall();
}

// Second half of StartCall(), run once the call may really begin. Audio media is created before
// the device is looked for, so the media exists even when no device is found.
void SignalingCall::ContinueStartCall() {
    // a new call holds every other connected call, except the one whose transfer it carries out
    HoldOtherCalls(transferOrigin);
    media->CreateMedia(false);
    // without a device nothing waits for one
    signaling->CallShared().hookDeviceState = HOOK_DEVICE_READY;
    if (audio) {
        media->CreateAudioIoChannel();
        const char* device = ChooseAudioDevice();
        if (!device) {
            // the call goes on without device, video and monitors
            Log("StartCall() no audio device available");
            return;
        }
        StartAudioDevice(device);
        CheckHookDevice(audio, device);
        // Read after CheckHookDevice(), which may have replaced the ready state set above. While
        // the hook device is still awaited, the media is marked as postponed.
        if (HookDeviceState() == HOOK_DEVICE_WAITING) mediaPostponed = true;
    }
    if (video && videoAllowed) {
        media->CreateVideoIoChannel();
        media->StartCamera();
        media->CreateMedia(true);
    }
    signaling->CallAdded(this, originating);
}

void SignalingCall::RegistrationState(bool up) {
    // Resumes just a call that StartCall() parked: still idle, waiting for the registration and
    // without audio media. In other cases the registration's state is logged and nothing else
    // happens.
    if (up && state == CALL_STATE_IDLE && registrationWait && !media->AudioMedia()) {
        StartCall(nullptr, nullptr, originating);
        return;
    }
    Log("RegistrationState() up=%u state=%d media=%p", up ? 1u : 0u, static_cast<int>(state),
        static_cast<void*>(media->AudioMedia()));
}

// A device chosen through CallShared() takes precedence over the one the manager names for this
// app. Without such a choice audio is dereferenced, so the caller must have set it. On null,
// audioDevice keeps its former value.
const char* SignalingCall::ChooseAudioDevice() {
    const char* device = signaling->CallShared().changedAudioDevice
                             ? signaling->CallShared().changedAudioDevice->c_str()
                             : audio->GetDeviceIo(DeviceAppKey());
    if (device) audioDevice = std::string(device);
    return device;
}

// Remembering the hook device here is what lets later key codes, up to the on-hook sent by
// Delete(), reach it.
void SignalingCall::StartAudioDevice(const char* device) {
    audio->StartDevice(this, this, device, 2);
    // a hook device learns the call's states
    if (audio->DeviceCapabilities(device) & AUDIO_CAP_HOOK_DEVICE) hookAudioDeviceId = std::string(device);
}

// Answers the call. The conn message leaves at once if media and hook device are ready; otherwise
// the postponed flag records that it is still owed, and SendConn() clears the flag when it has
// gone out.
void SignalingCall::ConnectCall(IAudioIo* audio_, IVideoIo* video_) {
    Entry entry(this);
    Log("ConnectCall() videoAllowed=%u remoteVideoConfig=%d coder=%d IoChannels=%p,%p registration=%p",
        videoAllowed ? 1u : 0u, media->HasRemoteVideoConfig() ? 1 : 0, static_cast<int>(media->AudioCoder()),
        static_cast<void*>(audio_), static_cast<void*>(video_), static_cast<void*>(registration));
    // Without a registration nothing can be sent, and ClearCall() then just stores the cause.
    if (!registration) {
        ClearCall(0);
        return;
    }
    // Ringing ends before the other calls are held and the call's own device is started.
    StopRinging();
    HoldOtherCalls(this);
    if (audio_) {
        audio = audio_;
        media->CreateAudioIoChannel();
        const char* device = ChooseAudioDevice();
        if (!device) {
            Log("ConnectCall() no audio device available");
            ClearCall(0);
            return;
        }
        StartAudioDevice(device);
        CheckHookDevice(audio, device);
    }
    // Two ways lead to video: the far side requested media and video is allowed here, or it has
    // already described its video. In the second case videoAllowed may be false; the channel and
    // media are then created while the camera stays off.
    if (video_ && !videoDisabled &&
        ((videoAllowed && media->RemoteMediaCmd() == MEDIA_CMD_REQUEST) || media->HasRemoteVideoConfig())) {
        video = video_;
        if (videoAllowed) media->StartCamera();
        media->CreateVideoIoChannel();
        media->CreateMedia(true);
    }
    if (media->Initializing()) {
        media->SetConnPostponed(true);
        return;
    }
    if (HookDeviceState() == HOOK_DEVICE_WAITING) {
        media->SetConnPostponed(true);
        return;
    }
    SendConn();
}

// Ends the call from this side. The given cause replaces a received one, and 0 makes SendRel()
// leave the cause out. The call may be gone on return, because both SendRel() and the direct
// branch run Delete().
void SignalingCall::ClearCall(int cause_) {
    Log("ClearCall() state:%x hookState:%d pendingReconnectCall:%p", static_cast<unsigned>(state),
        static_cast<int>(hookState), registration ? static_cast<void*>(registration->PendingReconnectCall()) : nullptr);
    if (!registration) {
        cause = cause_;
        return;
    }
    StopTone();
    // Delete() sends the on-hook key to hookAudioDeviceId, so the device is noted here before
    // anything is torn down.
    if (audioDevice) hookAudioDeviceId = audioDevice;
    // The call itself is still counted, so 1 means that no other call needs the device, the camera
    // or the ringer. With 2 or more they are left running for the others.
    if (registration->NumberOfCalls() == 1) {
        if (audio && audioDevice) audio->StopDevice(this, audioDevice->c_str());
        signaling->CallShared().hookDeviceState = HOOK_DEVICE_NONE;
        media->StopCamera();
        if (video) video->UnshareAllApplications(this);
        StopRinging();
    }
    cause = cause_;
    // Needs the cause set just above, which selects the reported reason, and has to come before
    // the call is deleted.
    ReportCallEnded();
    if (registration->PendingReconnectCall() == this) {
        // its call id belongs to another call by now: nothing may be sent for it
        registration->SetPendingReconnectCall(nullptr);
        Delete();
        return;
    }
    SendRel();
}

// Calls of a class other than 0 yield null here, which silences the reports that go through this
// method. Callers must also expect null for class 0, when there is no user.
USignaling* SignalingCall::ReportsTo() const {
    return callClass == 0 ? signaling->User() : nullptr;
}

void SignalingCall::ReportCallEnded() {
    if (USignaling* user = ReportsTo())
        user->ReportCallEnded(conferenceIdText,
                              cause == CAUSE_NON_SELECTED_USER ? CALL_ENDED_NOT_SELECTED : CALL_ENDED_NORMAL,
                              ReplacesBrokenCall(), nullptr);
}

// Cuts a tone short. If the release timer was still running, the end of the call that would have
// been reported on its expiry is reported now, and the timer is cancelled so that it does not
// follow later.
void SignalingCall::AbortTone() {
    Log("AbortTone");
    StopTone();
    if (registration && registration->NumberOfCalls() == 1 && audio && audioDevice) {
        audio->StopDevice(this, audioDevice->c_str());
        // The device name moves to the hook id, so Delete() can still send on-hook to it, while a
        // following ClearCall() finds no audioDevice and does not stop the device a second time.
        hookAudioDeviceId = std::move(audioDevice);
        // A moved-from optional still holds a value, so it takes the reset to make audioDevice
        // absent.
        audioDevice.reset();
    }
    if (timers[CALL_TIMER_RELEASE_TONE]->IsRunning()) {
        ReportCallEnded();
        timers[CALL_TIMER_RELEASE_TONE]->Cancel();
    }
}

// Detaches the call from transfers, monitors, registration and related calls, then closes its
// media. The object lives on until the media has closed and the operations in progress have
// returned.
void SignalingCall::Delete() {
    Log("Delete() deleting=%d muted=%d registration=%p hookAudioDeviceId=%p hookState=%d reconnectedCall=%p "
        "reconnectingCall=%p reconnectingCallDelete:%p pendingReconnectCall:%p",
        deleting ? 1 : 0, muted ? 1 : 0, static_cast<void*>(registration),
        hookAudioDeviceId ? static_cast<const void*>(hookAudioDeviceId->c_str()) : nullptr, static_cast<int>(hookState),
        static_cast<void*>(reconnectedCall), static_cast<void*>(reconnectingCall),
        registration ? static_cast<void*>(registration->ReconnectingCallDelete()) : nullptr,
        registration ? static_cast<void*>(registration->PendingReconnectCall()) : nullptr);
    // The steps below reach other calls and the registration, which may come back here; a second
    // entry must do nothing.
    if (deleting) return;
    UnlinkTransfers();
    if (registration && hookAudioDeviceId) {
        // A held call gets two keys: hookState stays at held after the first, so the next line
        // sends on-hook as well. The order matters, as the device has to leave hold before it
        // hangs up.
        if (hookState == HOOK_KEY_HELD) SendHookKey(HOOK_KEY_RETRIEVED);
        if (hookState != HOOK_KEY_ON_HOOK) SendHookKey(HOOK_KEY_ON_HOOK);
        hookState = HOOK_KEY_ON_HOOK;
    }
    // Both related calls are copied before Unlink() takes the links away, because they are still
    // needed below.
    SignalingCall* broken = reconnectedCall;
    SignalingCall* orphan = reconnectingCall;
    Unlink();
    // Set before the monitors and the registration are told, so whatever they call back into sees
    // a call that is ending.
    deleting = true;
    while (SignalingCallMonitor* m = monitors.front()) delete m;
    if (registration) {
        SignalingRegistration* r = registration;
        // A call already taken out of the tree must not be removed again, since its id may by now
        // stand for another call there.
        if (!callNotInTree) r->RemoveCall(this);
        ForgetFromRegistration();
        if (broken && broken == r->ReconnectingCallDelete()) {
            // the replacement failed: the broken call takes its place again, unless a new call holds
            // its id by now; then it ends without a message (none could name it)
            r->SetReconnectingCallDelete(nullptr);
            if (!r->FindCall(broken->CallId())) {
                broken->SetCallNotInTree(false);
                r->InsertCall(broken);
            } else {
                broken->ReportCallEnded();
                broken->Delete();
            }
        } else if (broken && broken == r->PendingReconnectCall()) {
            // The broken call can go back under its id only when no call holds it. If one does,
            // the broken call keeps waiting for a replacement; otherwise it stops being the
            // pending one and is inserted again.
            if (r->FindCall(broken->CallId())) {
                broken->AwaitReplacement(30000, false);
            } else {
                r->SetPendingReconnectCall(nullptr);
                broken->SetCallNotInTree(false);
                r->InsertCall(broken);
            }
        }
        // Runs after this call has been removed and a broken one possibly reinserted, so 0 really
        // means none is left. Then the shared device state, the mute and the changed device are
        // reset for the next call.
        if (r->NumberOfCalls() == 0) {
            signaling->CallShared().hookDeviceState = HOOK_DEVICE_NONE;
            if (muted && audio) audio->Mute(false, false);
            signaling->ForgetChangedAudioDevice();
        }
        state = CALL_STATE_IDLE;
        // Called directly, because ChangeState() tells the registration of a real change alone.
        // After SendRel() the state is already idle, and the registration would not hear that the
        // call is now deleted.
        r->StateChanged(this);
        for (int t : {CALL_TIMER_MEDIA_INFO, CALL_TIMER_HOOK_DEVICE, CALL_TIMER_RECONNECT, CALL_TIMER_RTP_WATCHDOG,
                      CALL_TIMER_RECONNECT_RESPONSE, CALL_TIMER_MEDIA_LOST_TONE})
            timers[t]->Cancel();
        // From here on there is no way to send; methods that can still run afterwards, such as
        // ReportedPrefixLength(), have to test for null.
        registration = nullptr;
    }
    // nothing of a deleted call may fire any more
    for (auto& timer : timers) timer->Cancel();
    // a replacement under way has nothing left to replace
    if (orphan) orphan->ReleaseOrphan();
    // If the media cannot close at once, MediaClosed() finishes the job later. No member may be
    // used after this line, as the object may be gone.
    if (media->Close()) Destroy();
}

// Media that closes while the call is still in use does not destroy it; the deleting flag tells
// the two cases apart.
void SignalingCall::MediaClosed() {
    if (deleting) Destroy();
}

// The registration hears of real changes, but the timers below are also handled when the state
// stays the same, so a repeated connected state starts both connected timers anew.
void SignalingCall::ChangeState(uint16_t next) {
    Log("ChangeState %x->%x", static_cast<unsigned>(state), static_cast<unsigned>(next));
    if (next != state) {
        state = next;
        if (registration) registration->StateChanged(this);
        // The registration's reaction may have deleted the call. Its timers are cancelled by then
        // and must not be started again, and callers with work left test deleting for the same
        // reason.
        if (deleting) return;
    }
    // The incoming bit is masked out, so CALL_STATE_CONNECTED and CALL_STATE_INCOMING |
    // CALL_STATE_CONNECTED are treated alike.
    if ((next & ~CALL_STATE_INCOMING) == CALL_STATE_CONNECTED) {
        timers[CALL_TIMER_MEDIA_INFO]->Start(MEDIA_INFO_MS);
        timers[CALL_TIMER_RTP_WATCHDOG]->Start(RTP_WATCHDOG_MS);
        timers[CALL_TIMER_HOOK_DEVICE]->Cancel();
        timers[CALL_TIMER_RECONNECT_RESPONSE]->Cancel();
        media->ClearAudioPackets();
    } else {
        timers[CALL_TIMER_MEDIA_INFO]->Cancel();
        timers[CALL_TIMER_RTP_WATCHDOG]->Cancel();
    }
}

// The flag has to be set first: SendAlert() compares it with the waiting bit of the state to find
// out which facility to send.
void SignalingCall::SetCallWaiting(bool on) {
    callWaiting = on;
    if (!on) StopTone();
    SendAlert();
}

void SignalingCall::StopRinging() {
    // ringingDevice doubles as the mark that the call is ringing, which makes repeated calls
    // harmless.
    if (!ringingDevice) return;
    if (IRingerIo* ringer = signaling->RingerIo()) ringer->StopRinging(ringingDevice->c_str());
    ringingDevice.reset();
    ringingTone.reset();
}

void SignalingCall::MonitorSync() {
    for (SignalingCallMonitor* m = monitors.front(); m;) {
        // The next monitor is fetched before the callback, so the monitor being called may remove
        // itself from the list. The other monitor loops rely on the same order.
        SignalingCallMonitor* next = m->goNext();
        m->MonitorSync();
        m = next;
    }
}

void SignalingCall::PlayCallWaitingTone() {
    // a waiting call has no device manager of its own before it is answered
    IAudioIo* manager = audio ? audio : signaling->AudioIo();
    if (manager && registration) tone_play(TONE_CALLWAITING, registration->Plan().tones, manager);
}

void SignalingCall::PlayTone(int tone) {
    if (!audio || !registration) return;
    tone_play(tone, registration->Plan().tones, audio);
}

void SignalingCall::StopTone() {
    if (audio) audio->StopTone();
}

// Does nothing without a manager, a remembered device or the hook capability, so callers need not
// check. The device gets just the low byte of the call id: 300 is sent as 44.
void SignalingCall::SendHookKey(uint8_t code) {
    const char* device = hookAudioDeviceId ? hookAudioDeviceId->c_str() : nullptr;
    if (!audio || !device || !(audio->DeviceCapabilities(device) & AUDIO_CAP_HOOK_DEVICE)) return;
    audio->SendHookKey(device, code, static_cast<uint8_t>(callId & 0xff),
                       remote.Number() ? remote.Number() : remote.Sip(), remote.Display());
}

// ---- reading -------------------------------------------------------------------------------------

void SignalingCall::Message(const char* type, json_io& json, uint16_t sig) {
    // Keeps the object in memory until this method returns, even if a step below deletes the call.
    // That is what makes the repeated tests of deleting possible.
    Entry entry(this);
    Log("Message(%s) state:%x hookState:%d reconnectedCall:%p", type, static_cast<unsigned>(state),
        static_cast<int>(hookState), static_cast<void*>(reconnectedCall));
    // For a call that replaces a broken one and knows the remote call id, a received message
    // starts the response wait over, unless the state has one of the masked bits. ChangeState()
    // cancels the wait on connecting.
    if (reconnectedCall && remoteCallId && !(state & 0x05))
        timers[CALL_TIMER_RECONNECT_RESPONSE]->Start(RECONNECT_RESPONSE_MS);
    partyTaken = PARTY_NONE;
    // The parties come first, because the reports made further down take the remote party from
    // what is stored here.
    bool partiesChanged = ReadParties(json, sig);
    // A message that belongs to a reconnect is finished here; its type, media and monitors are not
    // handled by the normal path below.
    if (ReadReconnectFacilities(json, sig)) {
        if (partiesChanged && std::strcmp(type, "setup")) ReportNameIdentification();
        ReconnectSetup(json, sig);
        return;
    }
    const bool endReading = FacilitiesFirstPass(json, sig, partiesChanged);
    if (deleting) return;
    // A setup carries the parties in its own incoming-call report, so a separate name report is
    // made for the other types alone.
    if (partiesChanged && std::strcmp(type, "setup")) ReportNameIdentification();
    // The facilities have dealt with the message: the remote party is still looked up, but the
    // type, the media and the monitors are skipped.
    if (endReading) {
        LookUpRemoteParty();
        return;
    }
    if (!std::strcmp(type, "setup")) {
        AbortTone();
        // The constructor has already inserted this call, so 2 means there is another one beside
        // it and 1, tested below, means it is alone.
        if (registration && registration->NumberOfCalls() >= 2) callWaiting = true;
        IAudioIo* manager = signaling->AudioIo();
        // A call that is alone looks for its device now and may have to wait for a hook device. A
        // further call does not choose a device before it is answered.
        if (registration && registration->NumberOfCalls() == 1) {
            const char* device = manager ? manager->GetDeviceIo(DeviceAppKey()) : nullptr;
            if (device) audioDevice = std::string(device);
            CheckHookDevice(manager, device);
            if (HookDeviceState() == HOOK_DEVICE_WAITING) mediaPostponed = true;
        } else if (signaling->CallShared().hookDeviceState == HOOK_DEVICE_NONE) {
            // the other call has not come to its device yet (it waits for its start): nothing
            // waits for a hook device, so this call need not wait either
            signaling->CallShared().hookDeviceState = HOOK_DEVICE_READY;
        }
        // an incoming call counts as external unless its calling party says otherwise
        if (json.get_object(sig, "cg") == JSON_ID_NONE) external = true;
        if (const char* confId = json.get_string(sig, "confId")) {
            std::snprintf(conferenceIdText, sizeof(conferenceIdText), "%s", confId);
            // Reads pairs until 16 bytes are filled or the text ends. "0a1" sets byte 0 to 0x0a
            // and stops, since the second digit of the next pair is missing. The first digit is
            // tested before the second, so nothing behind the terminator is read.
            for (int i = 0; i < 16 && confId[2 * i] && confId[2 * i + 1]; ++i) {
                unsigned byte = 0;
                if (std::sscanf(confId + 2 * i, "%2x", &byte) == 1) conferenceId[i] = static_cast<uint8_t>(byte);
            }
        }
        media->CreateMedia(false);
        if (USignaling* user = ReportsTo()) {
            std::string sipWithDomain = ReportedSip();
            user->ReportNewIncomingCall(conferenceIdText, ReportedNumber(), ReportedPrefixLength(),
                                        sipWithDomain.c_str(), remote.Display(), ReportedParties(), videoAllowed, false,
                                        true);
        }
        ChangeState(CALL_STATE_INCOMING | CALL_STATE_SETUP_SENT);
        if (deleting) return;
    } else if (!std::strcmp(type, "setup_ack")) {
        ChangeState(CALL_STATE_SETUP_ACK);
    } else if (!std::strcmp(type, "call_proc")) {
        // A late call_proc must not take a call back from a later state. The return drops the
        // whole message, including media and monitors.
        if (state & 0x05) {
            Log("Message call already connected, ignore call proceeding message");
            return;
        }
        ChangeState(CALL_STATE_CALL_PROC);
    } else if (!std::strcmp(type, "alert")) {
        ChangeState(CALL_STATE_ALERTING);
        PlayTone(TONE_RINGBACK);
        uint16_t ag = json.get_object(sig, "ag");
        // With a diverting_leg1 facility the alerting party is not taken over, and the remote
        // party stays as it was.
        if (!has_facility(json, sig, "diverting_leg1") && ag != JSON_ID_NONE) {
            remote.Set(json.get_string(ag, "num"), json.get_string(ag, "sip"));
            RemotePartyTaken();
        }
        if (USignaling* user = ReportsTo()) {
            std::string sipWithDomain = ReportedSip();
            user->ReportOutgoingCallAlerting(conferenceIdText, remote.Display(), sipWithDomain.c_str(),
                                             ReportedNumber(), ReportedPrefixLength(), ReplacesBrokenCall());
        }
    } else if (!std::strcmp(type, "conn")) {
        // A second conn is dropped entirely: it changes neither the party nor the media, and the
        // monitors do not see it.
        if (connected) {
            Log("Message ignore additional conn message");
            return;
        }
        uint16_t cn = json.get_object(sig, "cn");
        if (cn != JSON_ID_NONE) {
            remote.Set(json.get_string(cn, "num"), json.get_string(cn, "sip"));
            RemotePartyTaken();
        }
        connected = true;
        ChangeState(CALL_STATE_CONNECTED);
        StopTone();
    } else if (!std::strcmp(type, "disc")) {
        uint16_t cau = json.get_object(sig, "cau");
        bool found = false;
        int received = cau != JSON_ID_NONE ? json.get_int(cau, "num", &found) : 0;
        // Without a number in the message the cause stored earlier stays, so a missing value does
        // not turn into 0.
        if (found) cause = received;
        // A reconnect may take the release over. The call then goes on, and neither the tone nor
        // the release timer is started.
        if (ReconnectRelease(type)) return;
        ReleaseTone(false, json, sig);
    } else if (!std::strcmp(type, "progress")) {
        uint16_t cau = json.get_object(sig, "cau");
        bool found = false;
        int received = cau != JSON_ID_NONE ? json.get_int(cau, "num", &found) : 0;
        if (found) cause = received;
        if (cause == CAUSE_TEMPORARY_FAILURE && ReconnectProgress()) return;
    } else if (!std::strcmp(type, "rel")) {
        uint16_t cau = json.get_object(sig, "cau");
        bool found = false;
        int received = cau != JSON_ID_NONE ? json.get_int(cau, "num", &found) : 0;
        if (found) cause = received;
        if (ReconnectRelease(type)) return;
        released = true;
        // ReleaseTone() and Delete() follow, and the on-hook key needs the device name.
        if (audioDevice) hookAudioDeviceId = audioDevice;
        if (registration && registration->NumberOfCalls() == 1) {
            media->StopCamera();
        }
        StopRinging();
        UnlinkTransfers();
        ReleaseTone(true, json, sig);
        if (deleting) return;
    }
    if (deleting) return;
    // after the type: an incoming call's conference id is known, the lookup's answer finds it
    LookUpRemoteParty();
    const bool mediaPart = json.get_string(sig, "channels_cmd") != nullptr;
    if (mediaPart) {
        media->RecvRemoteMedia(json, sig);
        if (deleting) return;
    }
    // Has to follow RecvRemoteMedia(), since it decides by the remote command and video
    // configuration read there.
    VideoReactions(type, mediaPart);
    if (deleting) return;
    FacilitiesSecondPass(json, sig);
    if (deleting) return;
    TransferCallMessageRead();
    if (deleting) return;
    // The monitors come last and so see the call as the whole message has left it. A call that
    // stands in for a broken one, or was released silently, is kept from them, and a pending
    // transfer is not started either.
    if (!ReplacesBrokenCall() && !releasedSilently) MonitorRecv(type, json, sig);
    ForgetMessageRecords();
}

void SignalingCall::VideoReactions(const char* type, bool mediaPart) {
    const SignalingMediaCmd cmd = media->RemoteMediaCmd();
    if (!std::strcmp(type, "channels") && mediaPart && cmd == MEDIA_CMD_PROPOSAL) {
        media->CreateMedia(false);
        if (!videoDisabled && !media->VideoMedia() && media->HasRemoteVideoConfig()) AddVideo();
    } else if (!std::strcmp(type, "channels") && mediaPart && cmd == MEDIA_CMD_REQUEST) {
        // Video is also started when it already exists but bit 2 of Initializing() is still set.
        if ((!media->VideoMedia() || (media->Initializing() & 2)) && videoAllowed && !videoDisabled) {
            Log("Message(%s) REQUEST add video", type);
            AddVideo();
        }
    } else if (!std::strcmp(type, "setup") && !media->VideoMedia()) {
        // If the setup describes media, the far side's video decides: with no video in it none is
        // added, even if videoAllowed is set. A setup without media says nothing about it, so the
        // own setting decides.
        if (mediaPart ? media->HasRemoteVideoConfig() : videoAllowed) AddVideo();
    }
}

void SignalingCall::AddVideo() {
    media->StartVideo();
}

// Takes over the calling party and tells whether what is shown of it changed. Number, SIP name and
// the R flag count; a change of the P flag updates external but returns false. Without "cg"
// everything stays as it is.
bool SignalingCall::ReadParties(json_io& json, uint16_t sig) {
    uint16_t cg = json.get_object(sig, "cg");
    if (cg == JSON_ID_NONE) return false;
    const char* num = json.get_string(cg, "num");
    const char* sip = json.get_string(cg, "sip");
    const char* flags = json.get_string(cg, "flags");
    // Has to be worked out before remote.Set() overwrites the values it compares with.
    bool changed = !same(remote.number, num) || !same(remote.sip, sip);
    remote.Set(num, sip);
    RemotePartyTaken();
    bool restricted = flags_contain(flags, 'R');
    changed = changed || restricted != remote.restricted;
    remote.restricted = restricted;
    external = !flags_contain(flags, 'P');
    recordingByDefault = signaling->Parameters()->recordingByDefault;
    return changed;
}

void SignalingCall::ReportNameIdentification() {
    USignaling* user = ReportsTo();
    if (!user) return;
    std::string sipWithDomain = ReportedSip();
    user->ReportNameIdentification(conferenceIdText, ReportedNumber(), ReportedPrefixLength(), sipWithDomain.c_str(),
                                   remote.Display(), ReportedParties(), videoAllowed, ReplacesBrokenCall(),
                                   AlertingIncoming());
}

SignalingReportedParties SignalingCall::ReportedParties() const {
    SignalingReportedParties parties;
    parties.diverting = divertingParty.Shown();
    parties.called = originalCalledParty.Shown();
    parties.transferring = transferDestination.Shown();
    return parties;
}

// Common end of disc (rel false) and rel (rel true). Neither ends the call here: the release timer
// is started even for a delay of 0, and TimerOnTimeout() does the rest.
void SignalingCall::ReleaseTone(bool rel, json_io& json, uint16_t sig) {
    CallReleaseFacts facts;
    facts.rel = rel;
    facts.state = state;
    facts.cause = cause;
    facts.autoHangup = signaling->CallOptions().autoHangup;
    facts.parkResult = rel && json.find_value(sig, false, "cp_park_result") != JSON_ID_NONE;
    facts.otherCallActive = rel && registration && registration->OtherCallActive(this);
    facts.replacesBroken = ReplacesBrokenCall();
    unsigned delay = CallReleaseDelay(facts);
    if (!rel) {
        // With in-band information the far side supplies the sound itself, so the local busy tone
        // is left out.
        bool inband = json.get_bool(sig, "inband_info");
        if (delay && !inband) {
            PlayTone(TONE_BUSY);
            const char* device = signaling->CallShared().changedAudioDevice
                                     ? signaling->CallShared().changedAudioDevice->c_str()
                                     : (audio ? audio->GetDeviceIo(DeviceAppKey()) : nullptr);
            if (audio && device) audio->StartDevice(this, this, device, 2);
        }
        timers[CALL_TIMER_RELEASE_TONE]->Start(delay);
        ChangeState(CALL_STATE_DISCONNECTED);
        return;
    }
    if (delay) {
        PlayTone(TONE_BUSY);
    } else if (registration && registration->NumberOfCalls() == 1 && audio && audioDevice) {
        audio->StopDevice(this, audioDevice->c_str());
    }
    // Started before the state changes, because that change may delete the call. Delete() then
    // cancels the timer, whereas a start afterwards would leave it running on a deleted call.
    timers[CALL_TIMER_RELEASE_TONE]->Start(delay);
    ChangeState(CALL_STATE_IDLE);
}

// ---- writing -------------------------------------------------------------------------------------

void SignalingCall::Transmit(SignalingCallMessage& message, bool tellMonitors) {
    if (tellMonitors) MonitorXmit(message.Type(), message.Json(), message.Sig());
    if (registration) registration->SendCallMessage(message);
}

void SignalingCall::SendSetup() {
    Log("SendSetup()");
    // the number dialled here is not looked up when the PBX repeats it
    lookedUpNumber = remote.number;
    SignalingCallMessage m(callId, "setup");
    json_io& json = m.Json();
    // With clir set the calling party consists of the R flag alone, which asks for the number to
    // be withheld.
    if (signaling->CallOptions().clir) {
        uint16_t cg = json.add_object(m.Sig(), "cg");
        json.add_string(cg, "flags", "R");
    }
    uint16_t cd = json.add_object(m.Sig(), "cd");
    if (remote.number) json.add_string(cd, "num", remote.Number());
    if (remote.sip) json.add_string(cd, "sip", remote.Sip());
    m.AddInt(m.Sig(), "channel", -1);
    if (complete) json.add_bool(m.Sig(), "complete", true);
    if (!media->SendLocalMedia(json, m.Sig(), m.Scratch())) m.Spoil();
    uint16_t fty = json.add_array(m.Sig(), "fty");
    uint16_t capabilities = json.add_object(fty, nullptr);
    json.add_string(capabilities, "type", "video_capabilities");
    json.add_bool(capabilities, "multivideo", true);
    AddTransferSetup(m, fty);
    AddReconnectSetup(m, fty);
    uint16_t init = json.add_object(fty, nullptr);
    json.add_string(init, "type", "reconnect_init");
    json.add_string(m.Sig(), "confId", conferenceIdText);
    // The joined text is a temporary, so the message is given the string to hold while it is being
    // built and sent.
    json.add_string(m.Sig(), "sourceInfo", m.Keep(std::string(CLIENT_PRODUCT) + " " + CLIENT_BUILD));
    ChangeState(CALL_STATE_SETUP_SENT);
    Transmit(m, !ReplacesBrokenCall());
    // A setup without any destination is the start of dialling: the dial tone plays, and digits
    // can follow through SendInfo().
    if (!remote.number && !remote.sip) PlayTone(TONE_DIALING);
}

// The state's waiting bit tells what was last sent. When callWaiting becomes true, the bit is
// added and "call_waiting" goes out; when it becomes false again, the bit is dropped and
// "co_alerting" goes out. A call that is not incoming sends a plain alert.
void SignalingCall::SendAlert() {
    Log("SendAlert() state=%x callWaiting=%u", static_cast<unsigned>(state), callWaiting ? 1u : 0u);
    SignalingCallMessage m(callId, "alert");
    json_io& json = m.Json();
    const char* facility = nullptr;
    if (state & CALL_STATE_INCOMING) {
        if (callWaiting && !(state & CALL_STATE_WAITING)) {
            ChangeState(CALL_STATE_INCOMING | CALL_STATE_WAITING | CALL_STATE_ALERTING);
            facility = "call_waiting";
        } else if (!callWaiting && (state & CALL_STATE_WAITING)) {
            ChangeState(CALL_STATE_INCOMING | CALL_STATE_ALERTING);
            // Do not disturb leaves the state untouched and merely marks the message as call
            // waiting.
            facility = "co_alerting";
        } else if (signaling->Dnd()) {
            facility = "call_waiting";
        } else {
            ChangeState(CALL_STATE_INCOMING | CALL_STATE_ALERTING);
        }
    }
    if (deleting) return;
    if (facility) {
        uint16_t fty = json.add_array(m.Sig(), "fty");
        uint16_t entry = json.add_object(fty, nullptr);
        json.add_string(entry, "type", facility);
    }
    Transmit(m, !ReplacesBrokenCall());
}

// May run twice for one call. Without a local audio description the state is already connected,
// but the message stays owed until a later call finds the description.
void SignalingCall::SendConn() {
    Log("SendConn() localAudioConfig=%x", media->HasLocalAudioConfig() ? 1u : 0u);
    ChangeState(CALL_STATE_INCOMING | CALL_STATE_CONNECTED);
    if (deleting) return;
    if (!media->HasLocalAudioConfig()) {
        media->SetConnPostponed(true);
        return;
    }
    SignalingCallMessage m(callId, "conn");
    if (!media->SendLocalMedia(m.Json(), m.Sig(), m.Scratch())) m.Spoil();
    AddReconnectInfo(m);
    Transmit(m, !ReplacesBrokenCall());
    if (audioDevice && audio && (audio->DeviceCapabilities(audioDevice->c_str()) & AUDIO_CAP_HOOK_DEVICE)) {
        hookAudioDeviceId = audioDevice;
        SendHookKey(HOOK_KEY_OFF_HOOK);
    }
    // Set even without a hook device, so hookState follows the call itself and not what a device
    // was told.
    hookState = HOOK_KEY_OFF_HOOK;
    media->SetConnPostponed(false);
}

void SignalingCall::SendChannels() {
    Log("SendChannels() localAudioConfig=%x", media->HasLocalAudioConfig() ? 1u : 0u);
    // There is nothing to offer without local audio. Unlike conn, this message is not marked as
    // postponed.
    if (!media->HasLocalAudioConfig()) return;
    SignalingCallMessage m(callId, "channels");
    if (!media->SendLocalMedia(m.Json(), m.Sig(), m.Scratch())) m.Spoil();
    Transmit(m, !ReplacesBrokenCall());
}

// The message has to leave before Delete(), which gives up the registration that Transmit() sends
// through. The object may be gone on return.
void SignalingCall::SendRel() {
    SignalingCallMessage m(callId, "rel");
    if (cause) m.AddCause(cause);
    ChangeState(CALL_STATE_IDLE);
    Transmit(m, !releasedSilently);
    Delete();
}

void SignalingCall::SendInfo(const char* digits, const char* sip) {
    Log("SendInfo(%s:%s)", text_or_dash(digits), text_or_dash(sip));
    SignalingCallMessage m(callId, "info");
    uint16_t cd = m.Json().add_object(m.Sig(), "cd");
    if (digits) m.Json().add_string(cd, "num", digits);
    if (sip) m.Json().add_string(cd, "sip", sip);
    Transmit(m, true);
}

void SignalingCall::SendUserInfo(int pd, const char* text) {
    SignalingCallMessage m(callId, "user_info");
    // A pd of 0 counts as not given and is left out of the message.
    if (pd) m.AddInt(m.Sig(), "pd", pd);
    // the text keeps the name remote call control gives it
    if (text) m.Json().add_string(m.Sig(), "uui", text);
    Transmit(m, true);
}

// ---- monitors ------------------------------------------------------------------------------------

void SignalingCall::MonitorXmit(const char* type, json_io& json, uint16_t index) {
    for (SignalingCallMonitor* m = monitors.front(); m;) {
        SignalingCallMonitor* next = m->goNext();
        m->MonitorXmit(type, json, index);
        m = next;
    }
}

void SignalingCall::MonitorRecv(const char* type, json_io& json, uint16_t index) {
    // A waiting transfer is tried before the monitors hear of the message.
    StartPendingTransfer(type);
    for (SignalingCallMonitor* m = monitors.front(); m;) {
        SignalingCallMonitor* next = m->goNext();
        m->MonitorRecv(type, json, index);
        m = next;
    }
}

// Events that are not signaling messages reach the monitors by the same way, including the check
// for a pending transfer.
void SignalingCall::MonitorEvent(const char* name, json_io& json, uint16_t root) {
    MonitorRecv(name, json, root);
}

// ---- reports -------------------------------------------------------------------------------------

const char* SignalingCall::ReportedNumber() const {
    const char* number = remote.Number();
    if (!number) return nullptr;
    size_t prefix = ReportedPrefixLength();
    return prefix <= std::strlen(number) ? number + prefix : number;
}

size_t SignalingCall::ReportedPrefixLength() const {
    const char* number = remote.Number();
    if (!number) return 0;
    // the registration is gone once the call is deleted: no prefix is known then
    return registration ? registration->CallingNumberPrefixLength(number) : 0;
}

// Adds the client's domain to a bare name: "200" becomes "200@pbx" for the domain "pbx". A name
// with an "@" or a client without a domain leaves it unchanged. No SIP name gives an empty string,
// so c_str() can be passed on without a check.
std::string SignalingCall::ReportedSip() const {
    const char* sip = remote.Sip();
    if (!sip) return {};
    SignalingClient* client = signaling->Client();
    const char* domain = client ? client->Domain() : nullptr;
    if (std::strchr(sip, '@') || !domain) return sip;
    return std::string(sip) + "@" + domain;
}

void SignalingCall::ReportCallConnected(bool connected_) {
    if (USignaling* user = ReportsTo()) user->ReportCallConnected(conferenceIdText, connected_);
}

void SignalingCall::ReportMediaEvent(const MediaEvent& event) {
    // Goes to the user directly and not through ReportsTo(), so media events of other call classes
    // are reported too.
    if (USignaling* user = signaling->User()) user->SendEvent(event.code, event.text.c_str(), event.source.c_str());
}

// ---- what the media side reads ---------------------------------------------------------------------

MediaParameters* SignalingCall::CallMediaParameters() const {
    return signaling->Parameters();
}

IMediaProvider* SignalingCall::CallMediaProvider(int) const {
    return signaling->MediaProvider();
}

const char* SignalingCall::DeviceAppKey() const {
    return registration ? registration->Hw() : nullptr;
}

bool SignalingCall::DoNotStartCamera() const {
    return signaling->CallShared().doNotStartCamera;
}

bool SignalingCall::CallRecorded() const {
    const MediaParameters* p = signaling->Parameters();
    // All conditions must hold. With recordExternalOnly set, an internal call is not recorded even
    // if recording is on by default.
    return signaling->PbxRecording() && p->recordingUrl && recordingByDefault && (!p->recordExternalOnly || external);
}

int SignalingCall::HookDeviceState() const {
    // One state for the calls together, not a value of this call, so another call can change it
    // between two reads.
    return signaling->CallShared().hookDeviceState;
}

void SignalingCall::HookKeyInCall() {
    if (!hookAudioDeviceId) return;
    SendHookKey(HOOK_KEY_OFF_HOOK);
    hookState = HOOK_KEY_OFF_HOOK;
}

void SignalingCall::HookKeyRinging() {
    if (!audio && !signaling->AudioIo()) return;
    IAudioIo* manager = audio ? audio : signaling->AudioIo();
    const char* device = signaling->CallShared().changedAudioDevice
                             ? signaling->CallShared().changedAudioDevice->c_str()
                             : manager->GetDeviceIo(DeviceAppKey());
    if (!device) return;
    hookAudioDeviceId = std::string(device);
    IAudioIo* saved = audio;
    // SendHookKey() works through audio, which an unanswered call does not have yet. The manager
    // is lent for this one key and taken back, so the call does not seem to have a device manager
    // of its own.
    audio = manager;
    SendHookKey(HOOK_KEY_RINGING);
    audio = saved;
    hookState = HOOK_KEY_RINGING;
}

void SignalingCall::StartCallTimer(int timer, unsigned ms) {
    // Refusing once the call is deleted keeps late media callbacks from starting a timer that
    // Delete() has cancelled. Unknown timer numbers are ignored.
    if (timer >= 0 && timer < CALL_TIMERS && !deleting) timers[timer]->Start(ms);
}

bool SignalingCall::CallTimerRunning(int timer) const {
    return timer >= 0 && timer < CALL_TIMERS && timers[timer]->IsRunning();
}

void SignalingCall::AudioConnected() {
    // 0 means not connected yet. The first time is kept, so audio that connects again later does
    // not restart the call's duration.
    if (!connectTime) connectTime = static_cast<long>(std::time(nullptr));
}

void SignalingCall::StopCallTone() {
    if (registration) StopTone();
}

void SignalingCall::RtpReceivedWithoutChannel(const void* payload, size_t length) {
    // only calls of an RTP test point have a receiver of their own
    if (rtpReceiver) rtpReceiver->RtpReceived(payload, length);
}

// ---- timers --------------------------------------------------------------------------------------

void SignalingCall::TimerOnTimeout(ITimer* timer) {
    // Several branches end in Delete(), and the comparisons in the reconnect loop still read
    // timers afterwards, so the object must outlive them.
    Entry entry(this);
    if (timer == timers[CALL_TIMER_RELEASE_TONE].get()) {
        // After disc the far side still awaits a rel, which ClearCall() sends. After rel the
        // exchange is over, so the call is reported as ended and deleted without a message.
        if ((state & CALL_PHASE_MASK) == CALL_STATE_DISCONNECTED) {
            AbortTone();
            ClearCall(0);
        } else {
            ReportCallEnded();
            AbortTone();
            Delete();
        }
    } else if (timer == timers[CALL_TIMER_ANNOUNCE].get()) {
        AnnounceTimeout();
    } else if (timer == timers[CALL_TIMER_MEDIA_INFO].get()) {
        MediaInfoTimeout();
    } else if (timer == timers[CALL_TIMER_DTMF_QUEUE].get()) {
        DtmfQueueTimeout();
    } else if (timer == timers[CALL_TIMER_CALL_WAITING_TONE].get()) {
        // The tone is played to the user in a connected call, and only while the registration
        // still finds another call waiting at the moment of expiry.
        if (Connected() && audio && registration) {
            if (SignalingCall* waiting = registration->WaitingCall(this)) {
                Log("TimerOnTimeout waiting=%i", static_cast<int>(waiting->CallId()));
                PlayTone(TONE_CALLWAITING);
            }
        }
    } else if (timer == timers[CALL_TIMER_HOOK_DEVICE].get()) {
        // The hook device did not become ready in time, so the call is given up. ChangeState()
        // cancels this timer when the call connects.
        ClearCall(0);
    } else if (timer == timers[CALL_TIMER_RECONNECT].get() || timer == timers[CALL_TIMER_RTP_WATCHDOG].get() ||
               timer == timers[CALL_TIMER_RECONNECT_RESPONSE].get() ||
               timer == timers[CALL_TIMER_RECONNECT_REQUEST].get() ||
               timer == timers[CALL_TIMER_MEDIA_LOST_TONE].get()) {
        for (int t : {CALL_TIMER_RECONNECT, CALL_TIMER_RTP_WATCHDOG, CALL_TIMER_RECONNECT_RESPONSE,
                      CALL_TIMER_RECONNECT_REQUEST, CALL_TIMER_MEDIA_LOST_TONE})
            if (timer == timers[t].get()) ReconnectTimerExpired(t);
    } else if (timer == timers[CALL_TIMER_TEST].get()) {
        if (SignalingClient* client = signaling->Client()) client->TestCloseRegistration();
    }
}
