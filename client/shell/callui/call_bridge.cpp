/*
 * Keeps the core and the system's call interface in step over one shared list of CxCall records.
 * Calls from the core mostly find a record by its confId and go to the interface under the
 * record's uuid; the interface's actions come back through PerformAction, find the record by uuid
 * and leave as events for the core. A record may exist without a confId until
 * ReportNewIncomingCall or ReportCallEnded adopts it. Completions may arrive after the bridge is
 * gone, so they check the shared alive flag before anything else.
 */
#include "client/shell/callui/call_bridge.h"

#include <algorithm>
#include <cstdio>

namespace callui {

namespace {

// The core's events of the call interface.
constexpr uint32_t EVENT_START_CALL = 18, EVENT_ANSWER_CALL = 19, EVENT_END_CALL = 20, EVENT_HELD = 21,
                   EVENT_MUTED = 22, EVENT_DTMF = 24, EVENT_CALL_ERROR = 25, EVENT_SHOW_INCOMING_CALL_UI = 26;
// Bits of a call's capability flags (bit 3 unused; grouping is always offered).
constexpr int FLAG_VIDEO = 1, FLAG_DTMF = 2, FLAG_HOLD = 4, FLAG_UNGROUP = 16;
constexpr auto RELEASED_KEPT = std::chrono::seconds(30);
constexpr size_t RELEASED_AT_LEAST = 3;

// Joins several lambdas into one visitor for std::visit. An action type that no lambda accepts is
// a compile error, so a new alternative can't be forgotten in PerformAction.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string text(const char* s) {
    return s ? s : "";
}

// Keeps null apart from an empty string, unlike text(), so a missing name stays missing in updates
// and events.
std::optional<std::string> optional_text(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// The result is cut at 511 characters. The pattern may use at most two %s and no other
// conversions; with one %s the second argument is ignored.
std::string format(const char* pattern, const std::string& a, const std::string& b = "") {
    char line[512];
    std::snprintf(line, sizeof(line), pattern, a.c_str(), b.c_str());
    return line;
}

} // namespace

int32_t call_error_code(const Error& error) {
    // Incoming-call codes 1 to 4 become 2 to 5. Transaction codes 1 to 7 go through the table, so
    // code 5 reads entry 4 and gives 3. Whatever is left, including codes out of range, gives 1.
    if (error.domain == ErrorDomain::IncomingCall && error.code >= 1 && error.code <= 4) return error.code + 1;
    static const int32_t transaction[] = {2, 6, 1, 7, 3, 8, 9};
    if (error.domain == ErrorDomain::RequestTransaction && error.code >= 1 && error.code <= 7)
        return transaction[error.code - 1];
    return 1;
}

int32_t calls_per_group(int32_t asked) {
    // The result is at least 2: 0 and 1 give 2, while 3 stays 3.
    return asked < 3 ? 2 : asked;
}

EndedReason ended_reason(int32_t reason) {
    return reason >= 3 && reason <= 5 ? EndedReason(reason) : EndedReason::RemoteEnded;
}

const char* ended_reason_name(EndedReason reason) {
    switch (reason) {
    case EndedReason::Unanswered:
        return "Unanswered";
    case EndedReason::AnsweredElsewhere:
        return "AnsweredElsewhere";
    case EndedReason::DeclinedElsewhere:
        return "DeclinedElsewhere";
    default:
        return "RemoteEnded";
    }
}

// Drops released records one at a time, oldest first, while at least three are released and the
// oldest was released more than 30 s ago. With releases at 0, 10 and 20 s, a call at 31 s erases
// the first; the two left then stay however old they get. A released record must have its
// releaseTime set. Erasing moves elements, so pointers into the list must be looked up after this
// call.
void obsolete_cx_calls(std::vector<CxCall>& calls, CxCall::Clock::time_point now) {
    for (;;) {
        size_t released = 0;
        auto oldest = calls.end();
        for (auto it = calls.begin(); it != calls.end(); ++it) {
            if (!it->released) continue;
            released++;
            if (oldest == calls.end() || *it->releaseTime < *oldest->releaseTime) oldest = it;
        }
        if (released < RELEASED_AT_LEAST || now - *oldest->releaseTime <= RELEASED_KEPT) return;
        calls.erase(oldest);
    }
}

CallBridge::CallBridge(ICallInterface& ui, std::vector<CxCall>& calls, IOSIosEvent& events, ShellTimers& timers,
                       Hooks hooks)
    : ui(ui), calls(calls), events(events), timers(timers), hooks(std::move(hooks)) {}

CallBridge::~CallBridge() {
    *alive = false;
    // The timer functions use this without checking alive, so pending ones have to be cancelled
    // here.
    for (ShellTimers::Id id : delayedReports) timers.Cancel(id);
    if (provider) ui.DropProvider();
}

void CallBridge::Trace(const std::string& line) {
    events.Enqueue(IOS_EVENT_TRACE, line);
}

void CallBridge::Log(const std::string& line) {
    if (hooks.log) hooks.log(line);
}

// The pointer goes into the vector and is good only until a record is added or erased; code that
// runs later keeps the id and looks the record up again.
CxCall* CallBridge::ByConfId(const CallId& conf) {
    for (CxCall& c : calls)
        if (c.confId && *c.confId == conf) return &c;
    return nullptr;
}

CxCall* CallBridge::ByUuid(const CallId& uuid) {
    for (CxCall& c : calls)
        if (c.uuid == uuid) return &c;
    return nullptr;
}

// Finds the first live record that has no confId yet. Callers then write their own id into it, so
// one such record is adopted only once.
CxCall* CallBridge::Untaken() {
    for (CxCall& c : calls)
        if (!c.released && !c.confId) return &c;
    return nullptr;
}

// ---- provider set-up -------------------------------------------------------------------------------

void CallBridge::Use(bool use, const char* ringtone, bool video, int groups, int perGroup) {
    // Dropping the provider leaves the call records alone; the later reports and requests test
    // provider and send nothing to the interface.
    if (!use) {
        if (provider) ui.DropProvider();
        provider = false;
        return;
    }
    ProviderConfiguration c;
    c.localizedName = "tabulo";
    if (hooks.ringtonePath) c.ringtoneSound = hooks.ringtonePath(text(ringtone));
    if (hooks.iconTemplate) c.iconTemplateImageData = hooks.iconTemplate();
    c.supportsVideo = video;
    c.maximumCallGroups = groups;
    c.maximumCallsPerCallGroup = calls_per_group(perGroup);
    c.supportedHandleTypes = {HANDLE_GENERIC, HANDLE_PHONE_NUMBER, HANDLE_EMAIL_ADDRESS};
    Configure(c);
}

void CallBridge::UsePushProvider(const std::string& ringtone) {
    // A provider already set up keeps its configuration; the fixed values below are used only when
    // there is none.
    if (provider) return;
    Use(true, ringtone.c_str(), true, 2, 2);
}

void CallBridge::Configure(const ProviderConfiguration& c) {
    // Without an interface provider stays false, which is the condition the reports and requests
    // rely on before they touch ui.
    if (!ui.Present()) return;
    if (provider) {
        // A live call keeps the configuration it was shown with.
        if (std::all_of(calls.begin(), calls.end(), [](const CxCall& call) { return call.released; }))
            ui.SetConfiguration(c);
        return;
    }
    ui.CreateProvider(c, this);
    provider = true;
}

// ---- reports ---------------------------------------------------------------------------------------

CallUpdate CallBridge::Update(const char* number, const char* name, int flags) const {
    // The flags are tested bit by bit: 7 means video, DTMF and holding but no ungrouping, and 16
    // alone means ungrouping only.
    CallUpdate u;
    u.remoteHandle = call_handle(number);
    u.localizedCallerName = optional_text(name);
    u.hasVideo = flags & FLAG_VIDEO;
    u.supportsDTMF = flags & FLAG_DTMF;
    u.supportsHolding = flags & FLAG_HOLD;
    u.supportsGrouping = true;
    u.supportsUngrouping = flags & FLAG_UNGROUP;
    return u;
}

void CallBridge::ReportNewIncomingCall(const char* id, const char* number, const char* name, int flags) {
    const std::optional<CallId> conf = uuid_with_string(text(id));
    if (!conf) {
        Log("cxReportNewIncomingCall: no call id " + text(id));
        return;
    }
    // Has to come before the lookups below, since it may erase records and so invalidate pointers
    // to them.
    obsolete_cx_calls(calls, hooks.now());
    // A leftover of an earlier attempt of this call.
    auto stale = std::find_if(calls.begin(), calls.end(), [&](const CxCall& c) {
        // A released incoming record that was not claimed is kept, and the lookup below then finds
        // it by its confId.
        return c.released && (!c.incoming || c.claimed) && c.confId == conf;
    });
    if (stale != calls.end()) calls.erase(stale);
    CxCall* record = ByConfId(*conf);
    // The adopted record keeps the uuid the interface already knows it by, so from here on uuid
    // and confId can differ.
    if (!record && (record = Untaken())) {
        record->confId = conf;
        record->number = text(number);
    }
    if (!record) {
        // A call first heard of from the core uses one id for both uuid and confId. The record is
        // added even if no interface or provider is there to show it.
        calls.emplace_back(*conf, conf, text(number), true, true, hooks.now());
        if (!ui.Present()) {
            events.Enqueue(EVENT_SHOW_INCOMING_CALL_UI, text(id));
            return;
        }
        if (!provider) return;
        const std::string idText = text(id);
        ui.ReportNewIncomingCall(*conf, Update(number, name, flags),
                                 [this, alive = alive, conf = *conf, idText](const std::optional<Error>& error) {
                                     if (!*alive || !error) return;
                                     if (CxCall* c = ByConfId(conf)) c->ReleasedNow(hooks.now());
                                     Trace("cxReportNewIncomingCall failed " + error_text(*error));
                                     events.Enqueue(EVENT_END_CALL, idText, call_error_code(*error));
                                 });
        return;
    }
    // The interface had this call before the core reported it. Answer and End only noted the
    // user's choice in accept and reject while the record was unclaimed, so that choice is sent to
    // the core now, after the update.
    record->claimed = true;
    const bool accept = record->accept, reject = record->reject;
    ApplyUpdate(*conf, number, name, flags);
    if (accept) events.Enqueue(EVENT_ANSWER_CALL, text(id));
    if (reject) events.Enqueue(EVENT_END_CALL, text(id), 0);
}

void CallBridge::ReportCallUpdated(const char* id, const char* number, const char* name, int flags) {
    if (const std::optional<CallId> conf = uuid_with_string(text(id))) ApplyUpdate(*conf, number, name, flags);
}

void CallBridge::ApplyUpdate(const CallId& conf, const char* number, const char* name, int flags) {
    CxCall* record = ByConfId(conf);
    // Sent under the record's uuid, since for an adopted call the interface doesn't know the
    // core's id.
    if (record && provider) ui.ReportCallUpdated(record->uuid, Update(number, name, flags));
}

void CallBridge::ReportOutgoingCallConnecting(const char* id) {
    const std::optional<CallId> call = uuid_with_string(text(id));
    // No lookup is needed: RequestStartCall gives an outgoing call the same id on both sides.
    if (call && provider) ui.ReportOutgoingCallStartedConnecting(*call);
}

void CallBridge::ReportOutgoingCallConnected(const char* id) {
    const std::optional<CallId> call = uuid_with_string(text(id));
    if (call && provider) ui.ReportOutgoingCallConnected(*call);
}

void CallBridge::ReportCallEnded(const char* id, int reason) {
    const std::optional<CallId> conf = uuid_with_string(text(id));
    if (!conf) return;
    CxCall* record = ByConfId(*conf);
    // The call may end before the core has reported it as incoming. The untaken record is then
    // adopted here, so that the interface still gets an end for it.
    if (!record && (record = Untaken())) {
        record->confId = conf;
        record->claimed = true;
    }
    if (!record) return;
    const CxCall::Clock::time_point now = hooks.now();
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - record->createTime);
    // The record counts as released at once, even when the report to the interface is put off
    // below.
    record->ReleasedNow(now);
    const EndedReason why = ended_reason(reason);
    const CallId uuid = record->uuid;
    if (age < std::chrono::milliseconds(ENDED_REPORT_AGE_MS)) {
        // The interface takes an end right after the report for a failure: it waits until the call is
        // 2.0 s old.
        const unsigned delay = unsigned(std::max<int64_t>(0, ENDED_REPORT_AGE_MS - age.count()));
        // The function needs its own timer id to leave delayedReports, but the id exists only once
        // Start returns, hence the shared cell. This relies on Start never running the function
        // before it returns.
        auto id_ = std::make_shared<ShellTimers::Id>(0);
        *id_ = timers.Start(delay, [this, uuid, why, id_] {
            delayedReports.erase(*id_);
            ReportEnded(uuid, why, true);
        });
        delayedReports.insert(*id_);
        return;
    }
    ReportEnded(uuid, why, false);
}

void CallBridge::ReportEnded(const CallId& uuid, EndedReason reason, bool delayed) {
    const std::string line = format(delayed ? "cxReportCallEnded delayed %s %s" : "cxReportCallEnded %s %s",
                                    call_id_text(uuid), ended_reason_name(reason));
    if (delayed)
        Trace(line);
    else
        Log(line);
    AudioSessionMayDeactivate();
    // provider is tested again here because it may have been dropped while a delayed report
    // waited. For the same reason the uuid is passed by value and not a record, which may be
    // erased by then.
    if (provider) ui.ReportCallEnded(uuid, reason);
}

void CallBridge::AudioSessionMayDeactivate() {
    // An empty list also counts as all released. The hook can be called several times for one
    // call, for instance from RequestEndCall and again from ReportEnded.
    if (std::all_of(calls.begin(), calls.end(), [](const CxCall& c) { return c.released; }) &&
        hooks.audioSessionWillDeactivate)
        hooks.audioSessionWillDeactivate();
}

// ---- requests --------------------------------------------------------------------------------------

void CallBridge::Request(const Action& action, Completion completion) {
    // Without a provider the completion is destroyed uncalled, so neither its success nor its
    // failure branch runs.
    if (provider) ui.RequestTransaction(action, std::move(completion));
}

// Builds the completion for requests that need no work on success. what is kept as a bare pointer
// until the answer comes, so it must be a string literal or live as long. With traceOnly the
// failure is traced but the core gets no EVENT_CALL_ERROR.
Completion CallBridge::Failed(const char* what, const std::string& id, bool traceOnly) {
    return [this, alive = alive, what, id, traceOnly](const std::optional<Error>& error) {
        if (!*alive || !error) return;
        Trace(std::string(what) + " failed " + error_text(*error));
        if (!traceOnly) events.Enqueue(EVENT_CALL_ERROR, id, call_error_code(*error));
    };
}

void CallBridge::RequestStartCall(const char* id, const char* number, const char* name, bool video) {
    // With no interface to ask, the core gets directly the event that Start would have sent once
    // the action was performed.
    if (!ui.Present()) {
        events.Enqueue(EVENT_START_CALL, text(id), text(number), optional_text(name), video);
        return;
    }
    const Handle handle = call_handle(number);
    const std::optional<CallId> call = uuid_with_string(text(id));
    if (!call) return;
    obsolete_cx_calls(calls, hooks.now());
    // Copied because the completion may run after the caller's character pointers have gone.
    const std::string idText = text(id), numberText = text(number);
    Request(StartCallAction{*call, handle, optional_text(name), video},
            [this, alive = alive, call = *call, idText, numberText](const std::optional<Error>& error) {
                if (!*alive) return;
                if (!error) {
                    // The record is made only when the request has succeeded, so a refused call
                    // leaves nothing in the list to clean up.
                    calls.emplace_back(call, call, numberText, true, false, hooks.now());
                    return;
                }
                Trace("cxRequestStartCall failed " + error_text(*error));
                // the call is known to the interface already: nothing to end
                if (error->domain == ErrorDomain::RequestTransaction && error->code == 5) return;
                events.Enqueue(EVENT_END_CALL, idText, call_error_code(*error));
            });
}

void CallBridge::RequestEndCall(const char* id) {
    const std::optional<CallId> conf = uuid_with_string(text(id));
    CxCall* record = conf ? ByConfId(*conf) : nullptr;
    if (!record) return;
    // Released before the check below, which would otherwise still see this call as live and leave
    // the audio session on.
    record->ReleasedNow(hooks.now());
    const CallId uuid = record->uuid;
    AudioSessionMayDeactivate();
    Request(EndCallAction{uuid}, Failed("cxRequestEndCall", text(id)));
}

void CallBridge::RequestSetHeldCall(const char* id, bool held) {
    const std::optional<CallId> conf = uuid_with_string(text(id));
    CxCall* record = conf ? ByConfId(*conf) : nullptr;
    if (!record || record->held == held) return;
    // Stored before the request, so when the interface performs the action PerformAction finds no
    // difference and sends no EVENT_HELD back to the core.
    record->held = held;
    Request(SetHeldCallAction{record->uuid, held}, Failed("cxRequestSetHeldCall", text(id)));
}

void CallBridge::RequestSetMutedCall(const char* id, bool muted) {
    const std::optional<CallId> conf = uuid_with_string(text(id));
    CxCall* record = conf ? ByConfId(*conf) : nullptr;
    if (!record || record->muted == muted) return;
    record->muted = muted;
    Request(SetMutedCallAction{record->uuid, muted}, Failed("cxRequestSetMutedCall", text(id), true));
}

void CallBridge::RequestSetGroupCall(const char* id, const char* with) {
    Trace(format("cxRequestSetGroupCall %s %s", text(id), text(with)));
    // The two ids are treated differently: id is a confId that needs a record, while with goes to
    // the interface as it is and so must be the other call's uuid.
    const std::optional<CallId> conf = uuid_with_string(text(id)), other = uuid_with_string(text(with));
    CxCall* record = conf ? ByConfId(*conf) : nullptr;
    if (!record || !other) return;
    Request(SetGroupCallAction{record->uuid, other}, Failed("cxRequestSetGroupCall", text(id)));
}

void CallBridge::RequestPlayDtmf(const char* id, const char* digits) {
    const std::optional<CallId> conf = uuid_with_string(text(id));
    CxCall* record = conf ? ByConfId(*conf) : nullptr;
    if (!record) return;
    Request(PlayDTMFCallAction{record->uuid, text(digits), 1}, Failed("cxRequestPlayDTMFCall", text(id)));
}

void CallBridge::SetMicrophoneMute(bool mute) {
    // Each request records the new state first, so the interface's echo of it is no news for the core.
    for (size_t i = 0; i < calls.size(); i++) {
        // Released calls and those without a confId are skipped; the latter would turn into the
        // text "null", which RequestSetMutedCall can't match to a record.
        if (calls[i].released || !calls[i].confId) continue;
        RequestSetMutedCall(string_with_uuid(calls[i].confId).c_str(), mute);
    }
}

// ---- the provider's delegate -----------------------------------------------------------------------

void CallBridge::PerformAction(const Action& action, Fulfill fulfill) {
    // Handled apart from the visit because Start calls fulfill itself and still has work to do
    // afterwards; going on to the common fulfill below would call it twice.
    if (const auto* start = std::get_if<StartCallAction>(&action)) {
        Start(*start, std::move(fulfill));
        return;
    }
    std::visit(Overloaded{[&](const StartCallAction&) {}, [&](const AnswerCallAction& a) { Answer(a); },
                          [&](const EndCallAction& a) { End(a); },
                          [&](const SetHeldCallAction& a) {
                              // Only a change is passed on, so the echo of a request from the core
                              // ends here.
                              CxCall* c = ByUuid(a.call);
                              if (c && c->held != a.onHold) {
                                  c->held = a.onHold;
                                  events.Enqueue(EVENT_HELD, string_with_uuid(c->confId), a.onHold);
                              }
                          },
                          [&](const SetMutedCallAction& a) {
                              CxCall* c = ByUuid(a.call);
                              if (c && c->muted != a.muted) {
                                  c->muted = a.muted;
                                  events.Enqueue(EVENT_MUTED, string_with_uuid(c->confId), a.muted);
                              }
                          },
                          [&](const SetGroupCallAction&) {},
                          [&](const PlayDTMFCallAction& a) {
                              if (CxCall* c = ByUuid(a.call))
                                  events.Enqueue(EVENT_DTMF, string_with_uuid(c->confId), a.digits);
                          }},
               action);
    // Reached for each remaining action, even when its uuid has no record or there was nothing to
    // do.
    fulfill();
}

void CallBridge::Start(const StartCallAction& a, const Fulfill& fulfill) {
    if (hooks.configureAudioSession) hooks.configureAudioSession();
    events.Enqueue(EVENT_START_CALL, call_id_text(a.call), a.handle.value, a.contactIdentifier, a.video);
    fulfill();
    // A new call joins the first call still in progress.
    const auto first = std::find_if(calls.begin(), calls.end(), [](const CxCall& c) { return !c.released; });
    const size_t i = size_t(first - calls.begin());
    // i is the first live call, and grouping needs at least one record behind it: with one
    // released and two live records i is 1 and 3 > 2 holds. With no live call i equals the size
    // and the test fails. RequestSetGroupCall does no more than trace if the new call has no
    // record yet.
    if (calls.size() > i + 1)
        RequestSetGroupCall(call_id_text(a.call).c_str(), string_with_uuid(calls[i].uuid).c_str());
}

void CallBridge::Answer(const AnswerCallAction& a) {
    CxCall* c = ByUuid(a.call);
    if (!c || c->released) return;
    // While the call is unclaimed a second answer finds accept already set and doesn't configure
    // the audio session again.
    if (!c->accept && hooks.configureAudioSession) hooks.configureAudioSession();
    if (c->claimed) {
        events.Enqueue(EVENT_ANSWER_CALL, string_with_uuid(c->confId));
        return;
    }
    // The core learns of it when it reports the call.
    c->accept = true;
}

void CallBridge::End(const EndCallAction& a) {
    CxCall* c = ByUuid(a.call);
    if (!c) return;
    if (!c->claimed) {
        // The record isn't released yet; ReportNewIncomingCall sees reject when the core reports
        // the call and sends EVENT_END_CALL then.
        c->reject = true;
        return;
    }
    // As in RequestEndCall, the release has to come before the check whether any call is still
    // live.
    c->ReleasedNow(hooks.now());
    AudioSessionMayDeactivate();
    events.Enqueue(EVENT_END_CALL, string_with_uuid(c->confId), 0);
}

void CallBridge::DidActivateAudioSession() {
    Log("cxDidActivateAudioSession");
    if (hooks.audioSessionActivated) hooks.audioSessionActivated(true);
}

void CallBridge::DidDeactivateAudioSession() {
    Log("cxDidDeactivateAudioSession");
    if (hooks.audioSessionActivated) hooks.audioSessionActivated(false);
}

} // namespace callui
