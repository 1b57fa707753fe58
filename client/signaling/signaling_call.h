#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/audio/tones.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/signaling/signaling_call_media.h"
#include "client/signaling/signaling_call_messages.h"
#include "client/signaling/signaling_call_monitor.h"

class Signaling;
class USignaling;
class SignalingRegistration;
struct SignalingReportedParties;
class SignalingRegistrationMonitor;
class URTPTP;
class json_io;

// Call states: the phase in the low four bits and flags above it.
constexpr uint16_t CALL_STATE_IDLE = 0x000;
constexpr uint16_t CALL_STATE_SETUP_SENT = 0x001;
constexpr uint16_t CALL_STATE_SETUP_ACK = 0x002;
constexpr uint16_t CALL_STATE_CALL_PROC = 0x003;
constexpr uint16_t CALL_STATE_ALERTING = 0x004;
constexpr uint16_t CALL_STATE_CONNECTED = 0x005;
constexpr uint16_t CALL_STATE_DISCONNECTED = 0x007;
constexpr uint16_t CALL_STATE_INCOMING = 0x080;
constexpr uint16_t CALL_STATE_HELD_LOCALLY = 0x100;
constexpr uint16_t CALL_STATE_HELD_REMOTELY = 0x200;
constexpr uint16_t CALL_STATE_WAITING = 0x400;
constexpr uint16_t CALL_PHASE_MASK = 0x00f;

// Reasons of ReportCallEnded.
constexpr int CALL_ENDED_NORMAL = 2;
constexpr int CALL_ENDED_NOT_SELECTED = 4;

// Digits a call was asked to send before its media connected, in the call's queue.
class QueuedDTMF : public istd::listElement<QueuedDTMF> {
public:
    QueuedDTMF(const char* digits, int feedback) : digits(digits ? digits : ""), feedback(feedback) {}
    std::string digits;
    int feedback; // not 0: the digits are played for the user too
};

// One call of the softphone at the PBX: its state in the call-message protocol, the parties, the
// devices, twelve timers, the monitors that follow it and its media side. It lives from StartCall
// or an accepted incoming "setup" until its media sessions and io channels have closed after the
// release: Delete unlinks it, and it frees itself once nothing is left to close. Event-loop thread
// only.
class SignalingCall : public USignalingCallMedia, public UTimer {
public:
    // Call id 0 takes the smallest free id from 4 up. The call enters the registration's call tree.
    SignalingCall(SignalingRegistration* registration, int callClass, int32_t callId, const char* number,
                  const char* sip, const char* display, bool complete);
    SignalingCall(const SignalingCall&) = delete;
    SignalingCall& operator=(const SignalingCall&) = delete;

    // ---- Operations ----
    // Starts an outgoing call (the "setup" follows once the media sessions have initialised). The
    // user of the signaling object is asked first (RequestStartCall); its phone action calls
    // StartCall again, which goes on.
    void StartCall(IAudioIo* audio, IVideoIo* video, SignalingRegistrationMonitor* originating);
    // Answers an incoming call.
    void ConnectCall(IAudioIo* audio, IVideoIo* video);
    // Ends the call from this side.
    void ClearCall(int cause) override;
    // Unlinks the call and releases its resources; frees the object when nothing is pending.
    void Delete();
    // Stops the tone and the release tone timer.
    void AbortTone();
    void ChangeState(uint16_t state);
    // A received call message ("sig" at index sig).
    void Message(const char* type, json_io& json, uint16_t sig);
    // A call that waited for the registration goes on.
    void RegistrationState(bool up);
    // Turns an alerting incoming call into a waiting call and back ("alert" again).
    void SetCallWaiting(bool on);
    void StopRinging();
    void MonitorSync();
    void AddMonitor(SignalingCallMonitor* monitor) { monitors.push_back(monitor); }
    // The call-waiting tone on this call's audio device manager.
    void PlayCallWaitingTone();

    // ---- Writers of call messages ----
    void SendSetup() override;
    void SendAlert() override;
    void SendConn() override;
    void SendChannels() override;
    void SendRel();
    void SendInfo(const char* digits, const char* sip);
    void SendUserInfo(int pd, const char* text);

    // ---- Facilities and control commands (agreed signatures; defined in signaling_call_facilities.cpp) ----
    void SendFacilityHold();
    void SendFacilityRetrieve();
    // Links call to other and asks the PBX for a transfer id on call; "ct_initiate" follows on other.
    static void SendCtIdentify(SignalingCall* call, SignalingCall* other);
    void SendCtInitiate(const char* number, const char* sip);
    void SendCallReroute(const char* number, const char* sip);
    void SendPark(const char* number, const char* sip);
    // The call's mute flag, the audio device manager's mute and "facility_mute" to the monitors.
    void SetMuted(bool on);
    void SendFacilityMute();
    // The audio route changed to route (none: the route kept so far); monitors learn it.
    void SendFacilityAudioRouteChanged(const char* route);
    // The route last changed to, else the audio device in use (none when neither is known).
    const char* AudioRoute() const {
        return audioRoute ? audioRoute->c_str() : audioDevice ? audioDevice->c_str() : nullptr;
    }
    void Rc(int code);
    // "RegisterSync": the call no longer adds video on the PBX's command.
    void SetIgnoreAddVideo() { ignoreAddVideo = true; }
    bool IgnoresAddVideo() const { return ignoreAddVideo; }
    uint8_t HookState() const { return hookState; }
    const SignalingParty& DivertingParty() const { return divertingParty; }
    const SignalingParty& OriginalCalledParty() const { return originalCalledParty; }
    const SignalingParty& TransferDestination() const { return transferDestination; }
    // The call started to carry out this call's transfer request, and the call that asked for it.
    SignalingCall* TransferCall() const { return transferCall; }
    SignalingCall* TransferOrigin() const { return transferOrigin; }
    // A transfer request of the PBX waits: a target number, SIP name or request id is kept.
    bool TransferRequested() const;
    // Carries the waiting transfer request out for one of this call's monitors: a complete call to
    // the target with this call's video flags and the request's id, linked as this call's transfer
    // call, which the monitor follows from now on; started with the managers, the originating
    // monitor excepted from the offers of the new call. Without an audio device manager no call
    // is made (it would stay idle and block later calls). The request is spent either way; none
    // is returned when no call was made.
    SignalingCall* MoveToTransferCall(SignalingCallMonitor* monitor, IAudioIo* audio, IVideoIo* video,
                                      SignalingRegistrationMonitor* originating);
    struct Presence {
        std::optional<std::string> contact, status, activity, note;
    };
    const std::optional<Presence>& PresenceRecord() const { return presence; }
    const char* VideoConferenceGuid() const { return videoConfGuid ? videoConfGuid->c_str() : nullptr; }
    const char* VideoConferenceMode() const { return videoConfMode; }
    bool Multivideo() const { return multivideo; }
    bool VideoPriority() const { return videoPriority; }
    bool RecordingStateKnown() const { return recordingStateKnown; }
    bool Announce() const { return announce; }
    const char* SavedCamera() const { return savedCamera ? savedCamera->c_str() : nullptr; }
    // A received conference participant and instant message: kept only while their message is read.
    struct Participant {
        std::optional<std::string> reason, name, inRoomState, activeSpeaker, muted, mutedByMod, mutedByUser,
            videoOffByMod, videoOffByUser, appSharing, transcribing, hand, handOnTs, handOffTs;
        uint32_t id = 0;
        std::optional<std::string> remoteFlags, remoteNum, remoteSip;
        struct VideoChannel {
            std::optional<std::string> id, bitrate;
        };
        std::vector<VideoChannel> videoChannels; // at most 10
    };
    struct InstantMessage {
        std::optional<std::string> type, sender, senderDn, data, guid, mime;
        uint32_t time = 0;
    };
    const std::optional<Participant>& ParticipantRecord() const { return participant; }
    const std::optional<InstantMessage>& InstantMessageRecord() const { return instantMessage; }

    // ---- Reconnection (agreed signatures; defined in signaling_call_reconnect.cpp) ----
    static void CreateReconnectCall(SignalingCall* broken);
    void ReconnectCall(bool sync);
    // Starts a replacement call's media with the broken call's device managers; no device starts.
    void StartReconnectCall(IAudioIo* audio, IVideoIo* video, SignalingRegistrationMonitor* originating);
    // Ends a broken call that a replacement has taken over (or that cause 63 ended).
    static void ClearReconnectedCall(SignalingCall* broken, int cause);
    // The call can be rebuilt after a loss: the peer announced it or reconnects to it.
    bool Reconnectable() const { return remoteCallId != 0 || reconnectInitRecv || reconnectSetupReceived; }
    int32_t RemoteCallId() const { return remoteCallId; }
    SignalingCall* ReconnectedCall() const { return reconnectedCall; }
    SignalingCall* ReconnectingCall() const { return reconnectingCall; }
    unsigned RetryInterval() const { return retryInterval; }
    bool ReleasedSilently() const { return releasedSilently; }
    void SetReleasedSilently() { releasedSilently = true; }
    bool ProgressSent() const { return sigProgressSent; }
    // The registration took the call out of its tree for a setup without reconnect id: it waits
    // for its replacement (90 s unless already waiting).
    void AwaitReplacement(unsigned ms, bool unlessRunning);
    // Seconds since the epoch when the audio first connected; 0 while never.
    long ConnectTime() const { return connectTime; }

    // ---- DTMF (agreed signatures; defined in signaling_call_dtmf.cpp) ----
    // Sends the digits once the media has connected and older digits have gone.
    void QueueDTMF(const char* digits, int feedback);
    // Sends at once: RTP telephone events when the peer takes them, tones as the feedback asks.
    void DTMF(const char* digits, int feedback);
    // The DTMF queue timer: the first queued string goes, the next 500 ms later.
    void DtmfQueueTimeout();
    // Room of the tone segment array: 16, doubled whenever full.
    size_t DtmfSegmentRoom() const { return dtmfRoom; }

    // ---- Devices, hook devices and ringing (agreed signatures; defined in signaling_call_devices.cpp) ----
    void ChangeAudioDevice(const char* device);
    void ChangeVideoDevice(const char* device);
    void HookDeviceAcquired();
    void HookDeviceDenied();
    void HookDeviceNotFound();
    // The audio device the call starts: a hook device that must be acquired first makes the
    // signaling's hook-device state waiting and asks for it; any other makes it ready.
    void CheckHookDevice(IAudioIo* manager, const char* device);
    // Rings the ringer device chosen for the hardware id with its ringtone, unless ringing already.
    void StartRinging();
    const char* RingingDevice() const { return ringingDevice ? ringingDevice->c_str() : nullptr; }
    const char* RingingTone() const { return ringingTone ? ringingTone->c_str() : nullptr; }

    // ---- RTP test point ----
    // The receiver of the RTP of a call without audio io channel (the listener of an RTP test
    // point); set before StartCall, cleared when the test point lets the call go.
    void SetRtpReceiver(URTPTP* receiver) { rtpReceiver = receiver; }

    // ---- Remote call control (defined in signaling_rcc_callops.cpp) ----
    // A session shows the call, or no longer does.
    void RccSessionOpened();
    void RccSessionClosed();
    // The remote display name a remote-call-control client gives ("dn" of the request).
    void DisplayName(json_io& json, uint16_t index);
    void SetVideoAllowed(bool on) { videoAllowed = on; }
    // The monitor added last (none without monitors).
    SignalingCallMonitor* LastMonitor() const { return monitors.back(); }
    // A reconnection took this call over: its followers end without a deletion report.
    bool ReplacedByReconnection() const { return reconnectConfId.has_value(); }
    // "passive": taken over from a reconnection the far side started; "active": it holds the far
    // side's call id for one; none otherwise.
    const char* ReconnectRole() const { return reconnectSetupReceived ? "passive" : remoteCallId ? "active" : nullptr; }

    // ---- Phone actions and directory answers (defined in signaling_phone.cpp) ----
    // Each replaces one text of the far party (none clears it).
    void SetNumber(const char* number);
    void SetSip(const char* sip);
    void SetDisplay(const char* name);
    void SetComplete(bool on) { complete = on; }
    // A directory answer (the "LookupInfo" message at msg) names the far party.
    void LookupInfo(json_io& json, uint16_t msg);

    // ---- Hook keys (defined in signaling_call_hookkeys.cpp) ----
    // Overlap dialling: the tone stops, the digits join the called number and go out in "info".
    void SendOverlapDigits(const char* digits);

    // ---- State ----
    uint16_t State() const { return state; }
    int Cause() const { return cause; }
    int32_t ReconnectId() const { return reconnectId; }
    const SignalingParty& Remote() const { return remote; }
    bool Complete() const { return complete; }
    bool CallWaitingFlag() const { return callWaiting; }
    bool Deleting() const { return deleting; }
    // A "rel" was received: the call only waits for its release tone.
    bool Released() const { return released; }
    bool External() const { return external; }
    bool Muted() const { return muted; }
    bool Connected() const { return (state | CALL_STATE_INCOMING) == (CALL_STATE_INCOMING | CALL_STATE_CONNECTED); }
    bool AlertingIncoming() const { return state == 0x81 || state == 0x84 || state == 0x484; }
    bool Active() const { return (state & 5) != 0; }
    SignalingRegistration* Registration() const { return registration; }
    // The registration that replaced this call's registration holds the call now.
    void MoveToRegistration(SignalingRegistration* successor) {
        if (registration) registration = successor;
    }
    SignalingCallMedia* Media() const { return media.get(); }
    const char* AudioDevice() const { return audioDevice ? audioDevice->c_str() : nullptr; }
    bool CallNotInTree() const { return callNotInTree; }
    void SetCallNotInTree(bool on) { callNotInTree = on; }
    const ITimer* TimerId(int timer) const { return timers[timer].get(); }
    // Objects alive, for tests: calls construct and free themselves.
    static unsigned Alive() { return alive; }

    // ---- USignalingCallMedia ----
    uint16_t CallState() const override { return state; }
    int32_t CallId() const override { return callId; }
    int CallClass() const override { return callClass; }
    const uint8_t* ConferenceId() const override { return conferenceId; }
    const char* ConferenceIdText() const override { return conferenceIdText; }
    bool VideoAllowed() const override { return videoAllowed; }
    bool VideoDisabled() const override { return videoDisabled; }
    bool Answered() const override { return answered; }
    bool ReplacesBrokenCall() const override { return reconnectedCall != nullptr; }
    bool HasRegistration() const override { return registration != nullptr; }
    void* CallContext() override { return this; }
    MediaParameters* CallMediaParameters() const override;
    IMediaProvider* CallMediaProvider(int mediaType) const override;
    IAudioIo* CallAudioIo() const override { return audio; }
    IVideoIo* CallVideoIo() const override { return video; }
    const char* DeviceAppKey() const override;
    bool DoNotStartCamera() const override;
    bool CallRecorded() const override;
    int HookDeviceState() const override;
    void HookKeyInCall() override;
    void HookKeyRinging() override;
    void ReportCallConnected(bool connected) override;
    void ReportMediaEvent(const MediaEvent& event) override;
    void MonitorEvent(const char* name, json_io& json, uint16_t root) override;
    void StartCallTimer(int timer, unsigned ms) override;
    bool CallTimerRunning(int timer) const override;
    bool DtmfQueued() const override;
    void AudioConnected() override;
    void StopCallTone() override;
    void RtpReceivedWithoutChannel(const void* payload, size_t length) override;
    void TakeOverBrokenCall() override;
    void ReplacementMediaFailed() override;
    void RtpReconnectNeeded(const MediaEvent& event) override;
    void MediaClosed() override;

    // UTimer
    void TimerOnTimeout(ITimer* timer) override;

private:
    // Destroyed only by itself, once deleted and closed.
    ~SignalingCall() override;
    void Destroy();
    // Keeps the call alive while one of its operations runs; the last one out frees a destroyed call.
    class Entry {
    public:
        explicit Entry(SignalingCall* call) : call(call) { ++call->entered; }
        ~Entry() {
            if (--call->entered == 0 && call->destroyPending) delete call;
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        SignalingCall* call;
    };
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // Steps 7 to 12 of StartCall.
    void ContinueStartCall();
    // The audio device of a call: the device moved to while calls ran, else the manager's choice.
    const char* ChooseAudioDevice();
    void StartAudioDevice(const char* device);
    void PlayTone(int tone);
    void StopTone();
    // Sends a call message built by a writer: monitors first (unless silent), then the PBX.
    void Transmit(SignalingCallMessage& message, bool tellMonitors);
    void MonitorXmit(const char* type, json_io& json, uint16_t index);
    void MonitorRecv(const char* type, json_io& json, uint16_t index);
    // The "cg" party of a received message; true when it changed the remote party.
    bool ReadParties(json_io& json, uint16_t sig);
    // The user told of this call: none for a test point's transparent call, which carries no talk and
    // must not appear as a call (no start request, notification or system call entry).
    USignaling* ReportsTo() const;
    void ReportNameIdentification();
    SignalingReportedParties ReportedParties() const;
    void ReportCallEnded();
    void ReleaseTone(bool rel, json_io& json, uint16_t sig);
    // The video reactions of a received message once its media part was read.
    void VideoReactions(const char* type, bool mediaPart);
    void AddVideo();
    void SendHookKey(uint8_t code);
    const char* ReportedNumber() const;
    size_t ReportedPrefixLength() const;
    std::string ReportedSip() const;

    SignalingRegistration* registration;
    Signaling* signaling;
    int callClass;
    int32_t callId;
    uint16_t state = CALL_STATE_IDLE;
    int cause = 0;
    int32_t reconnectId = 0;
    uint8_t conferenceId[16] = {};
    char conferenceIdText[33] = {};
    SignalingParty remote;
    bool complete;
    bool videoAllowed = false;
    bool videoDisabled = false;
    bool external = false;
    bool recordingByDefault = false;
    bool muted = false;
    bool callWaiting = false;
    bool answered = false;
    bool connected = false;
    bool deleting = false;
    bool released = false;
    bool callNotInTree = false;
    bool startRequested = false;
    bool registrationWait = false;
    bool mediaPostponed = false; // media initialisation waits for the hook device
    uint8_t hookState = 0;
    std::optional<std::string> audioDevice, hookAudioDeviceId, ringingDevice;
    IAudioIo* audio = nullptr;
    IVideoIo* video = nullptr;
    SignalingRegistrationMonitor* originating = nullptr;
    URTPTP* rtpReceiver = nullptr;
    istd::list<SignalingCallMonitor> monitors;
    std::unique_ptr<ITimer> timers[CALL_TIMERS];
    std::unique_ptr<SignalingCallMedia> media;

    // ---- Facilities (fields) ----
    // First pass over "fty" (before the type); true when a control command ended the reading.
    bool FacilitiesFirstPass(json_io& json, uint16_t sig, bool& partiesChanged);
    // Second pass (after the type and the media part).
    void FacilitiesSecondPass(json_io& json, uint16_t sig);
    void TransferRequest(json_io& json, uint16_t entry);
    void CtComplete(json_io& json, uint16_t entry, const char* nameIdentification);
    void ControlCommand(json_io& json, uint16_t sig, uint16_t entry, bool& endReading);
    void RccConnect(json_io& json, uint16_t sig);
    void SendAudioMode();
    void RcAddVideo();
    void RcRemoveVideo();
    void Recording(bool on);
    // A message read through its end: a transfer call releases the call it was started for.
    void TransferCallMessageRead();
    // A "facility" read by a call without monitors starts the call of a pending transfer request.
    void StartPendingTransfer(const char* type);
    // The call of the waiting transfer request, linked to this one; the request is spent.
    SignalingCall* CreateTransferCall();
    void ForgetMessageRecords();
    void UnlinkTransfers();
    // A replacement takes the transfer links of the broken call it takes over.
    void TakeTransfersFrom(SignalingCall* broken);
    // Holds every other connected call of the registration.
    void HoldOtherCalls(const SignalingCall* except);
    void RequestLookup();
    // Every remote party a received message gives ("cg", "ag", "cn", a diversion, a completed
    // transfer) is noted here; once the message is read, a number that came without a name is
    // looked up (numberOnly: a party with a SIP name is not, as after a transfer).
    void RemotePartyTaken(bool numberOnly = false);
    void LookUpRemoteParty();
    enum PartyTaken : uint8_t { PARTY_NONE, PARTY_ANY, PARTY_NUMBER_ONLY };
    PartyTaken partyTaken = PARTY_NONE;
    // The number last looked up, or the one this side dialled: neither is asked for again.
    std::optional<std::string> lookedUpNumber;
    // A call-state code to a hook device (capability 0x10) of the manager; other devices get none.
    void SendHookCode(IAudioIo* manager, const char* device, uint8_t code);
    void AddTransferSetup(SignalingCallMessage& message, uint16_t fty);
    void MediaInfoTimeout();
    void DataOffCheck(const char* kind, uint32_t total, uint32_t& previous, bool& reported);
    void AnnounceTimeout();

    SignalingParty divertingParty, originalCalledParty, transferDestination;
    std::optional<std::string> audioRoute;
    SignalingCall* ctIdentifyTarget = nullptr; // SendCtIdentify(this, target): ct_initiate goes there
    SignalingCall* ctIdentifySource = nullptr; // the mirror on the target
    struct PendingTransfer {
        uint32_t id = 0;
        std::optional<std::string> number, sip, name;
    };
    std::optional<PendingTransfer> transferRequest;
    SignalingCall* transferCall = nullptr;   // started for this call's transfer request
    SignalingCall* transferOrigin = nullptr; // the call whose transfer request this call carries out
    std::optional<uint32_t> transferSetupId; // "ct_setup" of the "setup"
    uint32_t heldVideoCoder = 0;
    std::optional<std::string> savedCamera;
    std::optional<Presence> presence;
    std::optional<std::string> videoConfGuid;
    const char* videoConfMode = nullptr; // "3pty" or "central"
    bool multivideo = false;
    bool announce = false;
    bool recordingStateKnown = false;
    bool videoPriority = false;
    bool ignoreAddVideo = false;
    bool videoAdded = false;
    bool audioDataOffReported = false, videoDataOffReported = false;
    uint32_t mediaInfoAudioTotal = 0, mediaInfoVideoTotal = 0;
    std::optional<Participant> participant;
    std::optional<InstantMessage> instantMessage;

    // ---- Reconnection (fields) ----
    // The facilities of the agreement and of a replacement setup; true when the message is a
    // replacement setup (read instead of the normal handling).
    bool ReadReconnectFacilities(json_io& json, uint16_t sig);
    // A replacement setup on the waiting side.
    void ReconnectSetup(json_io& json, uint16_t sig);
    // Causes 41 and the release of a replacement in "disc", "rel" and "progress": true when the
    // message is read no further.
    bool ReconnectRelease(const char* type);
    bool ReconnectProgress();
    void AddReconnectSetup(SignalingCallMessage& m, uint16_t fty);
    void AddReconnectInfo(SignalingCallMessage& m);
    void SendProgress();
    void RtpWatchdog();
    void MediaLostTone();
    void ReconnectTimerExpired(int timer);
    void RetryLater();
    void ReleaseReplacement();
    void ReleaseOrphan();
    void Unlink();
    bool PbxUp() const;
    void ForgetFromRegistration();

    int32_t remoteCallId = 0;
    std::optional<std::string> remoteHw, remoteSip;
    bool reconnectInitRecv = false;
    int32_t reconnectSetupId = 0;
    std::optional<std::string> reconnectSetupHw;
    bool reconnectSetupReceived = false;
    bool reconnectMatchedByParty = false;
    SignalingCall* reconnectedCall = nullptr;  // on a replacement: the broken call
    SignalingCall* reconnectingCall = nullptr; // on a broken call: its replacement
    unsigned retryInterval = 1250;
    bool sigProgressSent = false;
    bool releasedSilently = false;
    uint32_t lastAudioPackets = 0;
    unsigned rtpMisses = 0;
    long connectTime = 0;
    std::optional<std::string> reconnectConfId; // the replacement's own conference id

    // ---- DTMF (fields) ----
    // The queue frees what it still holds when the call goes.
    class DtmfQueue : public istd::list<QueuedDTMF> {
    public:
        ~DtmfQueue() {
            while (QueuedDTMF* q = front()) delete q;
        }
    };
    DtmfQueue dtmfQueue;
    std::unique_ptr<ToneSegment[]> dtmfSegments;
    size_t dtmfRoom = 16;

    // ---- Devices (fields) ----
    bool updateHookDevice = false; // the hook state goes to the device moved to once it is acquired
    // The hook device was refused or is missing: the monitors learn it and a postponed "conn"
    // ends the call instead.
    void HookDeviceRefused(const char* event, const char* text);
    std::optional<std::string> ringingTone;

    unsigned entered = 0;        // operations of the call under way
    bool destroyPending = false; // destroyed inside one of them

    static unsigned alive;
};
