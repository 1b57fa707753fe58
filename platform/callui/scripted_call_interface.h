#pragma once

// A system call interface played by tests (README.md): it records every report and transaction,
// completes them with the errors a test sets, carries accepted transactions out as the system does
// (the delegate performs the action), and plays the user in the call screens. Main thread only; what
// the system would do later goes through the dispatch function given (the main queue).

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/callui/call_interface.h"

namespace callui {

// One call into the interface, or one action fulfilled by the delegate: the operation and its
// arguments as texts (call ids as 32 lower-case hexadecimal digits, flags "0"/"1", none "(none)").
struct RecordedCall {
    std::string operation;
    std::vector<std::string> args;
    bool operator==(const RecordedCall&) const = default;
};

class ScriptedCallInterface : public ICallInterface {
public:
    using Dispatch = std::function<void(std::function<void()>)>;
    explicit ScriptedCallInterface(Dispatch mainQueue);

    // ICallInterface
    bool Present() const override { return present; }
    void CreateProvider(const ProviderConfiguration& configuration, ICallDelegate* delegate) override;
    void SetConfiguration(const ProviderConfiguration& configuration) override;
    void DropProvider() override;
    void ReportNewIncomingCall(const CallId& call, const CallUpdate& update, Completion completion) override;
    void ReportOutgoingCallStartedConnecting(const CallId& call) override;
    void ReportOutgoingCallConnected(const CallId& call) override;
    void ReportCallUpdated(const CallId& call, const CallUpdate& update) override;
    void ReportCallEnded(const CallId& call, EndedReason reason) override;
    void RequestTransaction(const Action& action, Completion completion) override;

    // The script. Errors hold until changed; none (at start) accepts.
    void SetPresent(bool on) { present = on; }
    void SetIncomingCallError(std::optional<Error> error) { incomingError = error; }
    void SetTransactionError(std::optional<Error> error) { transactionError = error; }

    // The user in the system's call screens: an action for the delegate, as the system sends it.
    void UserStartCall(const CallId& call, const Handle& handle, bool video);
    void UserAnswer(const CallId& call);
    void UserEnd(const CallId& call);
    void UserHold(const CallId& call, bool onHold);
    void UserMute(const CallId& call, bool muted);
    void UserGroup(const CallId& call, std::optional<CallId> with);
    void UserDtmf(const CallId& call, const std::string& digits);
    // The system's own doings.
    void ActivateAudioSession();
    void DeactivateAudioSession();
    void ResetProvider();
    void TimeOut(const Action& action);

    bool HasProvider() const { return delegate != nullptr; }
    const std::optional<ProviderConfiguration>& Configuration() const { return configuration; }

    std::vector<RecordedCall> Recorded() const { return recorded; }
    std::vector<RecordedCall> Recorded(const std::string& operation) const;
    void ClearRecorded() { recorded.clear(); }

    // Nothing dispatched is still to run.
    bool Idle() const { return outstanding == 0; }
    // Runs pass (one turn of the caller's main loop) until Idle, at most timeout; false on time-out.
    bool WaitUntilIdle(const std::function<void()>& pass, std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    void Record(std::string operation, std::vector<std::string> args);
    // Runs fn on the main queue later; counted until it ran.
    void Later(std::function<void()> fn);
    // The delegate performs the action; its fulfilment is recorded.
    void Perform(const Action& action);

    Dispatch dispatch;
    bool present = true;
    ICallDelegate* delegate = nullptr;
    // Bumped by every creation and drop: what was dispatched for an earlier provider is dropped.
    unsigned generation = 0;
    std::optional<ProviderConfiguration> configuration;
    std::optional<Error> incomingError, transactionError;
    std::vector<RecordedCall> recorded;
    size_t outstanding = 0;
};

} // namespace callui
