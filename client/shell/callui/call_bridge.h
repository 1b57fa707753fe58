#pragma once

// The shell's side of the system call interface (main thread): it carries the core's call messages
// 18-29 out against the interface, keeps the call records, reports failures back to the core, and as
// the provider's delegate turns what the user does into the core's events. Without an interface
// (NoCallInterface) incoming calls go to the core's own screens (event 26) and start requests are
// confirmed at once (event 18).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/shell/bridge/delegate_records.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/bridge/main_queue.h"
#include "platform/callui/call_interface.h"

namespace callui {

// The core's call error code (1-9) of an error of the interface.
int32_t call_error_code(const Error& error);
// What the interface is configured with for the core's calls per group: at least 2.
int32_t calls_per_group(int32_t asked);
// The reason the interface is told for the core's end reason (anything unknown: remote ended), and
// its name for the log.
EndedReason ended_reason(int32_t reason);
const char* ended_reason_name(EndedReason reason);
// Drops the released record released longest ago while at least three are released and it was released
// more than 30 s before now; live records stay.
void obsolete_cx_calls(std::vector<CxCall>& calls, CxCall::Clock::time_point now);

class CallBridge : public ICallDelegate {
public:
    static constexpr unsigned ENDED_REPORT_AGE_MS = 2000;

    struct Hooks {
        std::function<void(const std::string&)> log;                         // the system log
        std::function<void()> configureAudioSession;                         // before a call's audio starts
        std::function<void(bool)> audioSessionActivated;                     // the interface's audio session
        std::function<void()> audioSessionWillDeactivate;                    // no live call left
        std::function<std::string(const std::string&)> ringtonePath;         // a ringtone tag's sound file
        std::function<std::vector<uint8_t>()> iconTemplate;                  // the icon the interface shows
        std::function<CxCall::Clock::time_point()> now = CxCall::Clock::now; // the records' clock
    };

    CallBridge(ICallInterface& ui, std::vector<CxCall>& calls, IOSIosEvent& events, ShellTimers& timers, Hooks hooks);
    ~CallBridge();
    CallBridge(const CallBridge&) = delete;
    CallBridge& operator=(const CallBridge&) = delete;

    // The core's messages.
    void Use(bool use, const char* ringtone, bool video, int maximumCallGroups, int maximumCallsPerCallGroup);
    void ReportNewIncomingCall(const char* id, const char* number, const char* name, int flags);
    void ReportOutgoingCallConnecting(const char* id);
    void ReportOutgoingCallConnected(const char* id);
    void ReportCallUpdated(const char* id, const char* number, const char* name, int flags);
    void ReportCallEnded(const char* id, int reason);
    void RequestStartCall(const char* id, const char* number, const char* name, bool video);
    void RequestEndCall(const char* id);
    void RequestSetHeldCall(const char* id, bool held);
    void RequestSetMutedCall(const char* id, bool muted);
    void RequestSetGroupCall(const char* id, const char* with);
    void RequestPlayDtmf(const char* id, const char* digits);

    // The core's microphone mute, mirrored onto every live call the core knows.
    void SetMicrophoneMute(bool mute);
    // Stops the audio session when no record is live.
    void AudioSessionMayDeactivate();

    // For pushes: the interface while a provider exists (none before), and a provider made with the
    // configuration pushes use when there is none yet.
    ICallInterface* Provider() { return provider ? &ui : nullptr; }
    void UsePushProvider(const std::string& ringtone);
    ICallInterface& Interface() { return ui; }
    std::vector<CxCall>& Calls() { return calls; }

    // ICallDelegate
    void ProviderDidReset() override {}
    void ProviderDidBegin() override {}
    void PerformAction(const Action& action, Fulfill fulfill) override;
    void TimedOutPerformingAction(const Action&) override {}
    void DidActivateAudioSession() override;
    void DidDeactivateAudioSession() override;

private:
    CxCall* ByConfId(const CallId& conf);
    CxCall* ByUuid(const CallId& uuid);
    // The first live record the core does not know yet.
    CxCall* Untaken();
    CallUpdate Update(const char* number, const char* name, int flags) const;
    void ApplyUpdate(const CallId& conf, const char* number, const char* name, int flags);
    void ReportEnded(const CallId& uuid, EndedReason reason, bool delayed);
    void Configure(const ProviderConfiguration& configuration);
    // A request of one action; with no provider nothing is requested and nothing is reported.
    void Request(const Action& action, Completion completion);
    // A request's failure: traced, and event 25 unless traceOnly.
    Completion Failed(const char* what, const std::string& id, bool traceOnly = false);
    void Trace(const std::string& text);
    void Log(const std::string& text);
    void Start(const StartCallAction& a, const Fulfill& fulfill);
    void Answer(const AnswerCallAction& a);
    void End(const EndCallAction& a);

    ICallInterface& ui;
    std::vector<CxCall>& calls;
    IOSIosEvent& events;
    ShellTimers& timers;
    Hooks hooks;
    bool provider = false;
    std::set<ShellTimers::Id> delayedReports;
    // Completions that come after the bridge went do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace callui
