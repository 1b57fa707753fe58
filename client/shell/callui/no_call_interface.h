#pragma once

// The program's call interface on Linux: there is none. GNOME and Plasma have no shared call screen,
// call list or audio-session owner, so the shell tells the core "no interface" and the core shows its
// calls in the web UI and notifications. The bridge's paths for an absent interface run.

#include "platform/callui/call_interface.h"

namespace callui {

class NoCallInterface : public ICallInterface {
public:
    bool Present() const override { return false; }
    void CreateProvider(const ProviderConfiguration&, ICallDelegate*) override {}
    void SetConfiguration(const ProviderConfiguration&) override {}
    void DropProvider() override {}
    void ReportNewIncomingCall(const CallId&, const CallUpdate&, Completion) override {}
    void ReportOutgoingCallStartedConnecting(const CallId&) override {}
    void ReportOutgoingCallConnected(const CallId&) override {}
    void ReportCallUpdated(const CallId&, const CallUpdate&) override {}
    void ReportCallEnded(const CallId&, EndedReason) override {}
    void RequestTransaction(const Action&, Completion) override {}
};

} // namespace callui
