#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/core/iomux.h"
#include "client/signaling/dialplan.h"
#include "client/signaling/signaling.h"

// The registration of the softphone, identified by its hardware id, at the PBX over the signaling
// client: it keeps the PBX's answer (dial plan, media servers, recording credentials) and reads
// every PBX message whose "src" is "registration". A new hardware id replaces it.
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
    unsigned NumberOfCalls() const { return 0; }
    const ITimer* RetryTimerId() const { return &retryTimer; }

private:
    void SendRegister();
    void SendSimple(const char* mt);
    void SendCall(uint32_t call, const char* type, int cause);
    void RegisterFailed(json_io& json, uint16_t root, const char* err);
    void RegisterSucceeded(json_io& json, uint16_t root);
    void CallMessage(json_io& json, uint16_t root);
    void Down();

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
};
