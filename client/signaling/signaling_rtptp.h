#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call_monitor.h"

class SignalingCall;
class SignalingRTPTPCall;

// The listener of an RTP test point: the state of its call and the payload of every RTP packet
// the call receives. Event-loop thread only.
class URTPTP {
public:
    virtual void State(bool up) = 0;
    virtual void RtpReceived(const void* data, size_t length) = 0;

protected:
    ~URTPTP() = default;
};

// What SetRTPTP4 and SetRTPTP6 hand their caller; it offers nothing to do yet.
class IRTPTP {
public:
    virtual void Reserved() {}

protected:
    ~IRTPTP() = default;
};

// An RTP test point: keeps one transparent call (class 1, "XPARENT" only, no audio channel, its
// RTP to the listener) open to a SIP address while the softphone is registered, and reports
// whether that call is connected through the updates of its kind and to the listener.
class SignalingRTPTP : public SignalingRegistrationMonitor, public IRTPTP {
public:
    // kind: SIGNALING_UPDATE_RTPTP4 or SIGNALING_UPDATE_RTPTP6, which also chooses the update names.
    SignalingRTPTP(Signaling* signaling, SignalingUpdateKind kind);
    ~SignalingRTPTP() override;

    // Sets the listener, the target and the timeout; a target of none (or empty) removes the
    // test point's call. False when the test point is to go (removed without a listener).
    bool Update(URTPTP* listener, const char* sip, unsigned timeout);

    // SignalingRegistrationMonitor: each time the registration is settled a new test call is
    // placed, the earlier one cleared first.
    void RegistrationState(bool up) override;

    URTPTP* Listener() const { return listener; }
    const char* Sip() const { return sip ? sip->c_str() : nullptr; }
    unsigned Timeout() const { return timeout; }
    // The current test call, or none.
    SignalingCall* TestCall() const;

    // From the test call's monitor.
    void ReportState(bool up);
    void CallMonitorGone(SignalingRTPTPCall* monitor);

private:
    void ClearTestCall();

    Signaling* signaling;
    SignalingUpdateKind kind;
    URTPTP* listener = nullptr;
    std::optional<std::string> sip;
    unsigned timeout = 1000; // kept, not used
    SignalingRTPTPCall* callMonitor = nullptr;
};

// Follows the test call: "conn" received reports the test point up, "rel" sent or received down.
// The call deletes it when it goes; deleting it detaches it from the call.
class SignalingRTPTPCall : public SignalingCallMonitor {
public:
    SignalingRTPTPCall(SignalingRTPTP* point, SignalingCall* call);
    ~SignalingRTPTPCall() override;

    SignalingCall* Call() const { return call; }

    void MonitorXmit(const char* type, json_io& json, uint16_t index) override;
    void MonitorRecv(const char* type, json_io& json, uint16_t index) override;
    void MonitorSync() override;

private:
    SignalingRTPTP* point;
    SignalingCall* call;
    Signaling* signaling;
};
