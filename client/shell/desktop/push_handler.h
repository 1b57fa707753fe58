#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/bridge/delegate_records.h"
#include "client/shell/bridge/json_io_adapter.h"
#include "client/shell/bridge/main_queue.h"
#include "client/shell/desktop/notifications.h"

// What a push from the PBX means: the details of a call it announces, the notification it shows or
// withdraws, the badge it sets. Reached by the control socket's "push" command (Linux has no platform
// push service), main thread only.

// The core's kind number of a kind name: 1 "PhoneCall" ... 7 "AppNotify", 0 for none or any other.
int32_t push_kind_number(const std::optional<std::string>& name);

// A call push's inner message read.
struct PushCallDetails {
    bool details = false;           // false: a call without caller details
    std::optional<CallUuid> confId; // none without (or with an unreadable) "confID"
    std::optional<std::string> callerText;
    std::string handle;
    int32_t handleType = 1; // 1 generic, 2 phone number, 3 e-mail address
};
// e164 without a leading subscriber prefix where that prefix is an outside-line prefix.
std::string push_trimmed_e164(const std::string& e164, const std::string& prefixSubs, const std::string& prefixNtl,
                              const std::string& prefixIntl);
// inner: none for a push without details.
PushCallDetails push_call_details(const JsonIo* inner);
// Chooses (or appends) the record of cxCalls a call push rings on and marks it pushed. update: a
// waiting record (neither claimed nor released) took the push's conference: the call interface is told
// of the update before the new report.
struct PushCallRecord {
    size_t index = 0;
    bool update = false;
};
PushCallRecord push_call_record(std::vector<CxCall>& cxCalls, const PushCallDetails& call, const CallUuid& freshUuid);

// "noPushAutostart" ends the process on a push only when the process was started for that push (the
// user interface has not started); a running client keeps its calls.
bool push_ends_process(bool noPushAutostart, bool uiStarted);

// Calls a push announced that the core has not claimed end after a while: 10.0 s, or 2.0 s while the
// phone is off-hook or a call is presented. Each report restarts the wait.
class UnclaimedCalls {
public:
    static constexpr int32_t kAnsweredElsewhere = 4; // the reason reported for such a call
    // ended: the record just marked released, and the reason, for the call interface.
    using Ended = std::function<void(const CxCall&, int32_t reason)>;
    UnclaimedCalls(ShellTimers& timers, std::vector<CxCall>& cxCalls, Ended ended)
        : timers(timers), cxCalls(cxCalls), ended(std::move(ended)) {}
    ~UnclaimedCalls() { timers.Cancel(timer); }
    UnclaimedCalls(const UnclaimedCalls&) = delete;
    UnclaimedCalls& operator=(const UnclaimedCalls&) = delete;

    void Schedule(bool soon);
    // Ends every record neither claimed nor released.
    void Clear();

private:
    ShellTimers& timers;
    std::vector<CxCall>& cxCalls;
    Ended ended;
    ShellTimers::Id timer = 0;
};

// The notification of a "notification" push.
NotificationRequest push_notification_request(const JsonIo& inner);

class PushReceiver {
public:
    struct Hooks {
        std::function<void(int64_t)> badge;               // the dock badge
        std::function<void(const PushCallDetails&)> call; // a call push: to the call interface
        std::function<void(const std::string&)> log;
    };
    // remote: the list of notifications shown by pushes (the delegate's).
    PushReceiver(NotificationShower& centre, std::vector<LocalNotification>& remote, Hooks hooks)
        : centre(centre), remote(remote), hooks(std::move(hooks)) {}

    // One push: false for notification, obsolete and badge pushes that were read and decrypted, true
    // for everything else.
    bool OnMessageReceived(const std::optional<std::string>& payloadData, const std::optional<std::string>& password);

private:
    void Log(const std::string& text) const {
        if (hooks.log) hooks.log("onMessageReceived " + text);
    }
    void Withdraw(const std::string& ref);

    NotificationShower& centre;
    std::vector<LocalNotification>& remote;
    Hooks hooks;
};
