/*
 * Plays the system call interface by recording what the shell reports and answering through a
 * queue. Reports and requests are recorded at once, while completions and delegate calls go
 * through Later, so none runs inside the call that caused it unless the dispatcher itself runs
 * tasks directly. Requested transactions and simulated user actions meet in Perform, which hands
 * the action to the delegate and records its fulfilment. Each queued delegate call remembers the
 * provider generation it was made for and is skipped once the provider has been replaced or
 * dropped.
 */
#include "platform/callui/scripted_call_interface.h"

namespace callui {

namespace {

// Merges several lambdas into one visitor by inheriting their call operators; the guide below
// deduces the lambda types.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string flag(bool on) {
    return on ? "1" : "0";
}

std::string text_or_none(const std::optional<std::string>& text) {
    return text ? *text : "(none)";
}

std::vector<std::string> update_args(const CallId& call, const CallUpdate& u) {
    return {call_id_text(call),        std::to_string(u.remoteHandle.type),
            u.remoteHandle.value,      text_or_none(u.localizedCallerName),
            flag(u.hasVideo),          flag(u.supportsDTMF),
            flag(u.supportsHolding),   flag(u.supportsGrouping),
            flag(u.supportsUngrouping)};
}

// The icon is recorded by its size in bytes only, and the handle types as one comma-separated
// text: {2, 3} gives "2,3", an empty list the empty text.
std::vector<std::string> configuration_args(const ProviderConfiguration& c) {
    std::string types;
    for (int32_t t : c.supportedHandleTypes) types += (types.empty() ? "" : ",") + std::to_string(t);
    return {c.localizedName,
            c.ringtoneSound,
            std::to_string(c.iconTemplateImageData.size()),
            flag(c.supportsVideo),
            std::to_string(c.maximumCallGroups),
            std::to_string(c.maximumCallsPerCallGroup),
            types};
}

// The action's kind, its call and what else it carries.
std::vector<std::string> action_args(const Action& action) {
    std::vector<std::string> args{action_kind(action), call_id_text(action_call(action))};
    // Answer and end actions carry nothing beyond kind and call, so they fall to the generic
    // lambda at the end. For the other kinds the lambda naming the type wins over the generic one.
    // A new action kind with data of its own would also land there silently and be recorded
    // without that data.
    std::visit(Overloaded{[&](const StartCallAction& a) {
                              args.push_back(std::to_string(a.handle.type));
                              args.push_back(a.handle.value);
                              args.push_back(text_or_none(a.contactIdentifier));
                              args.push_back(flag(a.video));
                          },
                          [&](const SetHeldCallAction& a) { args.push_back(flag(a.onHold)); },
                          [&](const SetMutedCallAction& a) { args.push_back(flag(a.muted)); },
                          [&](const SetGroupCallAction& a) {
                              args.push_back(a.callToGroupWith ? call_id_text(*a.callToGroupWith) : "(none)");
                          },
                          [&](const PlayDTMFCallAction& a) {
                              args.push_back(a.digits);
                              args.push_back(std::to_string(a.type));
                          },
                          [](const auto&) {}},
               action);
    return args;
}

} // namespace

ScriptedCallInterface::ScriptedCallInterface(Dispatch mainQueue) : dispatch(std::move(mainQueue)) {}

void ScriptedCallInterface::Record(std::string operation, std::vector<std::string> args) {
    recorded.push_back({std::move(operation), std::move(args)});
}

std::vector<RecordedCall> ScriptedCallInterface::Recorded(const std::string& operation) const {
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : recorded)
        if (c.operation == operation) out.push_back(c);
    return out;
}

// Counts the task as outstanding until the dispatcher runs it. The count drops before fn is
// called, and whatever fn queues counts itself again. The task holds this, so the object must
// still exist when the queue gets to it.
void ScriptedCallInterface::Later(std::function<void()> fn) {
    outstanding++;
    dispatch([this, fn = std::move(fn)] {
        outstanding--;
        fn();
    });
}

// pass has to let the main queue run, or nothing gets done here. The time is checked only between
// passes, so one long pass can overrun the timeout. The last check decides the result, so work
// finished in a late pass still counts as idle.
bool ScriptedCallInterface::WaitUntilIdle(const std::function<void()>& pass, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Idle() && std::chrono::steady_clock::now() < end) pass();
    return Idle();
}

void ScriptedCallInterface::CreateProvider(const ProviderConfiguration& c, ICallDelegate* d) {
    Record("create-provider", configuration_args(c));
    configuration = c;
    delegate = d;
    // Makes delegate calls queued for an earlier provider stale. With a task queued at generation
    // 4, a second creation moves on to 5 and the task does nothing, although delegate is set
    // again; a null check alone would let it through to the new delegate.
    generation++;
    const unsigned g = generation;
    Later([this, g] {
        if (delegate && g == generation) delegate->ProviderDidBegin();
    });
}

void ScriptedCallInterface::SetConfiguration(const ProviderConfiguration& c) {
    Record("configuration", configuration_args(c));
    configuration = c;
}

void ScriptedCallInterface::DropProvider() {
    Record("drop-provider", {});
    delegate = nullptr;
    configuration.reset();
    generation++;
}

void ScriptedCallInterface::ReportNewIncomingCall(const CallId& call, const CallUpdate& update, Completion completion) {
    Record("report-incoming", update_args(call, update));
    // incomingError is copied when the call is reported, so changing it afterwards affects later
    // reports only. The completion does not depend on the generation and is called even if the
    // provider has been dropped meanwhile.
    Later([completion = std::move(completion), error = incomingError] {
        if (completion) completion(error);
    });
}

void ScriptedCallInterface::ReportOutgoingCallStartedConnecting(const CallId& call) {
    Record("report-connecting", {call_id_text(call)});
}

void ScriptedCallInterface::ReportOutgoingCallConnected(const CallId& call) {
    Record("report-connected", {call_id_text(call)});
}

void ScriptedCallInterface::ReportCallUpdated(const CallId& call, const CallUpdate& update) {
    Record("report-updated", update_args(call, update));
}

void ScriptedCallInterface::ReportCallEnded(const CallId& call, EndedReason reason) {
    // The reason is recorded as its number, so Unanswered appears as "3".
    Record("report-ended", {call_id_text(call), std::to_string(int32_t(reason))});
}

void ScriptedCallInterface::RequestTransaction(const Action& action, Completion completion) {
    Record("request", action_args(action));
    // Read once, so the completion's answer and the decision to perform the action agree.
    const std::optional<Error> error = transactionError;
    // The system answers the request first and then has the provider's delegate carry it out.
    Later([completion = std::move(completion), error] {
        if (completion) completion(error);
    });
    // A refused request ends with its completion; the delegate does not hear of it. Queued second,
    // the action follows the completion as long as the dispatcher keeps its order.
    if (!error) Perform(action);
}

// The generation is taken when the action is requested, not when it is delivered. The action is
// copied into the task and again into the fulfil callback, so the delegate may keep that callback
// and call it later. "fulfill" is recorded at that moment, once for each call, even if the
// provider is gone by then.
void ScriptedCallInterface::Perform(const Action& action) {
    const unsigned g = generation;
    Later([this, g, action] {
        if (!delegate || g != generation) return;
        delegate->PerformAction(action, [this, action] { Record("fulfill", action_args(action)); });
    });
}

// The user's actions go straight to Perform: they leave no "request" record, have no completion
// and are not subject to transactionError. What shows in the record is the delegate's "fulfill".
void ScriptedCallInterface::UserStartCall(const CallId& call, const Handle& handle, bool video) {
    Perform(StartCallAction{call, handle, std::nullopt, video});
}

void ScriptedCallInterface::UserAnswer(const CallId& call) {
    Perform(AnswerCallAction{call});
}

void ScriptedCallInterface::UserEnd(const CallId& call) {
    Perform(EndCallAction{call});
}

void ScriptedCallInterface::UserHold(const CallId& call, bool onHold) {
    Perform(SetHeldCallAction{call, onHold});
}

void ScriptedCallInterface::UserMute(const CallId& call, bool muted) {
    Perform(SetMutedCallAction{call, muted});
}

void ScriptedCallInterface::UserGroup(const CallId& call, std::optional<CallId> with) {
    Perform(SetGroupCallAction{call, with});
}

void ScriptedCallInterface::UserDtmf(const CallId& call, const std::string& digits) {
    Perform(PlayDTMFCallAction{call, digits, 1});
}

// Audio session changes come only from these two calls; performing an answer or start action does
// not trigger them. They are not recorded either.
void ScriptedCallInterface::ActivateAudioSession() {
    const unsigned g = generation;
    Later([this, g] {
        if (delegate && g == generation) delegate->DidActivateAudioSession();
    });
}

void ScriptedCallInterface::DeactivateAudioSession() {
    const unsigned g = generation;
    Later([this, g] {
        if (delegate && g == generation) delegate->DidDeactivateAudioSession();
    });
}

// Only tells the delegate: configuration, delegate and generation stay as they are, so actions
// already queued are still delivered.
void ScriptedCallInterface::ResetProvider() {
    const unsigned g = generation;
    Later([this, g] {
        if (delegate && g == generation) delegate->ProviderDidReset();
    });
}

// Reports the time-out without withdrawing the action; a fulfil callback the delegate still holds
// keeps recording when called.
void ScriptedCallInterface::TimeOut(const Action& action) {
    const unsigned g = generation;
    Later([this, g, action] {
        if (delegate && g == generation) delegate->TimedOutPerformingAction(action);
    });
}

} // namespace callui
