#include "client/signaling/signaling_rtptp.h"

#include <cstring>

#include "client/core/debug.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"

// ---- the signaling object's test points --------------------------------------------------------

namespace {

IRTPTP* update_point(Signaling* signaling, std::unique_ptr<SignalingRTPTP>& point, SignalingUpdateKind kind,
                     URTPTP* listener, const char* sip, unsigned timeout) {
    if (!point) point = std::make_unique<SignalingRTPTP>(signaling, kind);
    if (!point->Update(listener, sip, timeout)) {
        point.reset();
        return nullptr;
    }
    return point.get();
}

} // namespace

IRTPTP* Signaling::SetRTPTP4(URTPTP* listener, const char* sip, unsigned timeout) {
    return update_point(this, rtptp4, SIGNALING_UPDATE_RTPTP4, listener, sip, timeout);
}

IRTPTP* Signaling::SetRTPTP6(URTPTP* listener, const char* sip, unsigned timeout) {
    return update_point(this, rtptp6, SIGNALING_UPDATE_RTPTP6, listener, sip, timeout);
}

SignalingRTPTP* Signaling::RTPTP(SignalingUpdateKind kind) const {
    if (kind == SIGNALING_UPDATE_RTPTP4) return rtptp4.get();
    if (kind == SIGNALING_UPDATE_RTPTP6) return rtptp6.get();
    return nullptr;
}

// ---- SignalingRTPTP ----------------------------------------------------------------------------

SignalingRTPTP::SignalingRTPTP(Signaling* signaling, SignalingUpdateKind kind)
    : SignalingRegistrationMonitor(1), signaling(signaling), kind(kind) {
    signaling->LogWrite("%x:SignalingRTPTP()", trace_id(this));
}

SignalingRTPTP::~SignalingRTPTP() {
    ClearTestCall();
    signaling->RemoveRegistrationMonitor(this);
}

bool SignalingRTPTP::Update(URTPTP* listener_, const char* sip_, unsigned timeout_) {
    signaling->LogWrite("%x:SignalingRTPTP::Update(sip=%s) timeout=%d", trace_id(this), sip_ ? sip_ : "",
                        static_cast<int>(timeout_));
    listener = listener_;
    if (SignalingCall* call = TestCall()) call->SetRtpReceiver(listener);
    if (!sip_ || !*sip_) {
        sip.reset();
        ClearTestCall();
        signaling->RemoveRegistrationMonitor(this);
        return listener != nullptr;
    }
    if (timeout_) timeout = timeout_;
    if (sip && *sip == sip_) return true;
    if (sip) {
        ClearTestCall();
        signaling->RemoveRegistrationMonitor(this);
    }
    sip = std::string(sip_);
    // tells RegistrationState(true) at once when the registration is settled
    signaling->AddRegistrationMonitor(this);
    return true;
}

void SignalingRTPTP::RegistrationState(bool up) {
    signaling->LogWrite("%x:SignalingRTPTP::RegistrationState(up=%x)", trace_id(this), up ? 1u : 0u);
    if (!up || !sip) return;
    // a registration that comes up again replaces the test call: the earlier one would run on
    // unfollowed
    ClearTestCall();
    SignalingRegistration* registration = signaling->GetRegistration();
    if (!registration) return;
    auto* call = new SignalingCall(registration, 1, 0, nullptr, sip->c_str(), nullptr, true); // frees itself
    callMonitor = new SignalingRTPTPCall(this, call);                                         // the call owns it
    call->SetRtpReceiver(listener);
    call->StartCall(nullptr, nullptr, this);
}

SignalingCall* SignalingRTPTP::TestCall() const {
    return callMonitor ? callMonitor->Call() : nullptr;
}

void SignalingRTPTP::ClearTestCall() {
    if (!callMonitor) return;
    SignalingCall* call = callMonitor->Call();
    // the release reports the state down; a call the PBX released only waits for its end
    if (!call->Released() && !call->Deleting()) call->ClearCall(0);
    // still attached when the call did not go: it is let go unfollowed
    delete callMonitor;
    callMonitor = nullptr;
}

void SignalingRTPTP::ReportState(bool up) {
    const bool v6 = kind == SIGNALING_UPDATE_RTPTP6;
    signaling->PostUpdate(kind, up ? (v6 ? "RTPTP6Up" : "RTPTP4Up") : (v6 ? "RTPTP6Down" : "RTPTP4Down"));
    if (listener) listener->State(up);
}

void SignalingRTPTP::CallMonitorGone(SignalingRTPTPCall* monitor) {
    if (callMonitor == monitor) callMonitor = nullptr;
}

// ---- SignalingRTPTPCall ------------------------------------------------------------------------

SignalingRTPTPCall::SignalingRTPTPCall(SignalingRTPTP* point, SignalingCall* call)
    : point(point), call(call), signaling(call->Registration()->GetSignaling()) {
    call->AddMonitor(this);
    signaling->LogWrite("%x:SignalingRTPTPCall()", trace_id(this));
}

SignalingRTPTPCall::~SignalingRTPTPCall() {
    signaling->LogWrite("%x:~SignalingRTPTPCall()", trace_id(this));
    // the call is alive while it lists its monitors; its RTP must not reach a listener any more
    call->SetRtpReceiver(nullptr);
    point->CallMonitorGone(this);
}

void SignalingRTPTPCall::MonitorXmit(const char* type, json_io&, uint16_t) {
    signaling->LogWrite("%x:SignalingRTPTPCall::MonitorXmit(%s)", trace_id(this), type);
    if (!std::strcmp(type, "rel")) point->ReportState(false);
}

void SignalingRTPTPCall::MonitorRecv(const char* type, json_io&, uint16_t) {
    signaling->LogWrite("%x:SignalingRTPTPCall::MonitorRecv(%s)", trace_id(this), type);
    if (!std::strcmp(type, "conn"))
        point->ReportState(true);
    else if (!std::strcmp(type, "rel"))
        point->ReportState(false);
}

void SignalingRTPTPCall::MonitorSync() {
    signaling->LogWrite("%x:SignalingRTPTPCall::MonitorSync()", trace_id(this));
}
