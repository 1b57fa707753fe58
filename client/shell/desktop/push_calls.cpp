/*
 * Puts a push's call on the system call interface and takes it off again. Ring selects a record in
 * the bridge's shared list, reports that record's uuid as a new incoming call and, once the
 * interface accepts it, starts the unclaimed-call timer. Ended later reports the end under the
 * same uuid.
 */
#include "client/shell/desktop/push_calls.h"

#include "client/core/random.h"

callui::CallUpdate push_call_update(const PushCallDetails& call) {
    callui::CallUpdate u;
    u.remoteHandle = {call.handleType, call.handle};
    u.localizedCallerName = call.callerText;
    u.supportsHolding = true;
    u.supportsGrouping = true;
    return u;
}

void PushCalls::Ring(const PushCallDetails& call) {
    if (!bridge.Interface().Present()) {
        Log("no CallKit");
        return;
    }
    bridge.UsePushProvider(hooks.ringtone ? hooks.ringtone() : std::string());
    callui::ICallInterface* ui = bridge.Provider();
    if (!ui) return;
    const callui::CallUpdate update = push_call_update(call);
    std::vector<CxCall>& calls = bridge.Calls();
    callui::obsolete_cx_calls(calls, hooks.now());
    CallUuid fresh{};
    if (hooks.freshUuid)
        fresh = hooks.freshUuid();
    else
        random_bytes(fresh.data(), fresh.size());
    const PushCallRecord chosen = push_call_record(calls, call, fresh);
    // Copied out because the index holds only until the list next changes, while the completion
    // may run later.
    const CallUuid uuid = calls[chosen.index].uuid;
    // Set when the push gave its id to an open, unclaimed record; the incoming report below
    // follows all the same.
    if (chosen.update) {
        Log("cxReportCallUpdated " + string_with_uuid(call.confId));
        ui->ReportCallUpdated(uuid, update);
    }
    Log("cxReportNewIncomingCall " + string_with_uuid(call.confId) + " " + string_with_uuid(uuid));
    ui->ReportNewIncomingCall(uuid, update,
                              [this, alive = alive, uuid, update](const std::optional<callui::Error>& error) {
                                  // The flag is captured by value and outlives this object, so it
                                  // must be tested before any member is touched.
                                  if (!*alive) return;
                                  if (error) {
                                      Log("cxReportNewIncomingCall failed " + callui::error_text(*error));
                                      // No timer starts on this path.
                                      if (!update.remoteHandle.value.empty() && bridge.Provider())
                                          bridge.Provider()->ReportCallUpdated(uuid, update);
                                      return;
                                  }
                                  unclaimed.Schedule(hooks.soon && hooks.soon());
                              });
}

void PushCalls::Ended(const CxCall& call, int32_t reason) {
    if (hooks.trace) hooks.trace("Clear unclaimed call cxReportCallEnded " + string_with_uuid(call.uuid));
    bridge.AudioSessionMayDeactivate();
    if (callui::ICallInterface* ui = bridge.Provider()) ui->ReportCallEnded(call.uuid, callui::EndedReason(reason));
}
