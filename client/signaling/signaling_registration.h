#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/signaling/dialplan.h"
#include "client/signaling/signaling.h"

// The registration of the softphone, identified by its hardware id, at the PBX over the signaling
// client: it keeps the PBX's answer (dial plan, media servers, recording credentials) and reads
// every PBX message whose "src" is "registration". A new hardware id replaces it.
class SignalingCall;
class SignalingCallMessage;
class SignalingRccSession;

class SignalingRegistration : public SignalingClientMonitor, public UTimer {
public:
    static constexpr unsigned RETRY_FIRST_MS = 1000;

    SignalingRegistration(Signaling* signaling, const char* phys);
    ~SignalingRegistration() override;
    SignalingRegistration(const SignalingRegistration&) = delete;
    SignalingRegistration& operator=(const SignalingRegistration&) = delete;

    // Without hw the registration deletes itself; a different hw hands over to a successor.
    void Update(const char* hw, const char* phys, unsigned timeout);
    void ClientState(bool up) override;
    void ClientMessage(json_io& json, uint16_t root, const char* mt, const char* src) override;
    void TimerOnTimeout(ITimer* timer) override;
    void UnRegister();
    // Forgets the presence subscription; with send, "rel" goes out on call 1 first.
    void ReleasePresence(bool send);

    const DialPlan& Plan() const { return dialPlan; }
    bool IsExternalNumber(const char* number) const { return dialPlan.IsExternalNumber(number); }
    const char* AddExternalPrefix(const char* number, char* out, size_t size) const {
        return dialPlan.AddExternalPrefix(number, out, size);
    }
    static int CountryCodeLength(const char* digits) { return DialPlan::CountryCodeLength(digits); }
    bool RemoveDeppenNull(const char* number, char* out, size_t size) const;
    size_t CallingNumberPrefixLength(const char* number) const { return dialPlan.CallingNumberPrefixLength(number); }

    const char* Hw() const { return hw ? hw->c_str() : nullptr; }
    const char* PhysText() const { return phys ? phys->c_str() : nullptr; }
    bool Registered() const { return registered; }
    bool ClientUp() const { return clientUp; }
    const char* Error() const { return error ? error->c_str() : nullptr; }
    unsigned RetryDelay() const { return retryDelay; }
    bool RetryRunning() const { return retryTimer.IsRunning(); }
    bool PresenceSubscribed() const { return presenceSubscribed; }
    const ITimer* RetryTimerId() const { return &retryTimer; }
    Signaling* GetSignaling() const { return signaling; }

    // ---- Calls, keyed by their PBX call id ----
    using CallTree = std::map<int32_t, SignalingCall*>;
    const CallTree& Calls() const { return calls; }
    unsigned NumberOfCalls() const { return static_cast<unsigned>(calls.size()); }
    SignalingCall* FindCall(int32_t id) const;
    // The smallest call id from 4 up that no call has.
    int32_t AllocateCallId() const;
    int32_t NextReconnectId() { return ++reconnectCounter; }
    void InsertCall(SignalingCall* call);
    void RemoveCall(SignalingCall* call);
    SignalingCall* ActiveCall() const { return activeCall; }
    // Another call is active (state & 5) and not held here.
    bool OtherCallActive(const SignalingCall* call) const;
    // A call other than this one that waits (0x484), or none.
    SignalingCall* WaitingCall(const SignalingCall* except) const;
    // A call changed state: the active call and call waiting follow.
    void StateChanged(SignalingCall* call);
    // Sends a call message sized to its content; one that could not be written whole is dropped.
    void SendCallMessage(SignalingCallMessage& message);
    // The remote-call-control session that receives the diversion answers (none: nobody).
    void SetRccSession(SignalingRccSession* session) { rccSession = session; }
    SignalingRccSession* RccSession() const { return rccSession; }
    // Every call is cleared with the cause.
    void ClearCalls(int cause);
    // The PBX connection was lost: connected calls that can be rebuilt stay, the rest are cleared.
    void ConnectionLost();
    // Calls out of the tree while a replacement is expected (reconnection).
    SignalingCall* ReconnectingCallDelete() const { return reconnectingCallDelete; }
    SignalingCall* PendingReconnectCall() const { return pendingReconnectCall; }
    void SetReconnectingCallDelete(SignalingCall* call) { reconnectingCallDelete = call; }
    void SetPendingReconnectCall(SignalingCall* call) { pendingReconnectCall = call; }
    // The first call in id order with that reconnect id, or none.
    SignalingCall* FindReconnectId(int32_t reconnectId) const;
    void SetActiveCall(SignalingCall* call) { activeCall = call; }
    void CallsRegistrationState(bool up);

private:
    // A successor takes over every call of the registration it replaces.
    void TakeCalls(SignalingRegistration& from);
    void SendRegister();
    void SendSimple(const char* mt);
    void SendCall(int32_t call, const char* type, int cause);
    void RegisterFailed(json_io& json, uint16_t root, const char* err);
    void RegisterSucceeded(json_io& json, uint16_t root);
    void CallMessage(json_io& json, uint16_t root);
    void Down();
    // Call 3: the answers to diversion requests of remote call control.
    void DiversionAnswer(json_io& json, uint16_t sig, const char* type);
    // A "setup" for a call id without call object: accepted, refused or a control call.
    void IncomingSetup(int32_t id, json_io& json, uint16_t root, uint16_t sig);
    // A "setup" with "channel" 0: its diversion facilities are reported, the call id released.
    void ControlCall(int32_t id, json_io& json, uint16_t sig);
    // False when the setup was answered here (refused) and must go no further.
    bool MatchReconnection(int32_t id, json_io& json, uint16_t sig);
    void MakeWaiting(SignalingCall* call);
    void MakeAlerting(SignalingCall* call);
    void RequestRinging(SignalingCall* call);

    std::optional<std::string> hw, phys;
    unsigned registrationTimeout = 0;
    unsigned retryDelay = RETRY_FIRST_MS;
    ITimer retryTimer;
    bool clientUp = false;
    bool registered = false;
    bool listed = false; // among the client's monitors
    DialPlan dialPlan;
    std::optional<std::string> error;
    bool presenceSubscribed = false;
    CallTree calls;
    SignalingCall* activeCall = nullptr;
    SignalingRccSession* rccSession = nullptr;
    int32_t reconnectCounter = 0;
    SignalingCall* reconnectingCallDelete = nullptr;
    SignalingCall* pendingReconnectCall = nullptr;
    // Inbound video calls: call id and mode.
    std::vector<std::pair<int32_t, int32_t>> inboundVideoCalls;
};
