#pragma once

// Calls announced by pushes, rung on the system call interface (main thread): the record a push rings
// on, its report with the caller's details, and the end of what the core never claimed.

#include <functional>
#include <memory>
#include <string>

#include "client/shell/callui/call_bridge.h"
#include "client/shell/desktop/push_handler.h"

// What the interface shows of a push's call: the handle and caller text, holding and grouping.
callui::CallUpdate push_call_update(const PushCallDetails& call);

class PushCalls {
public:
    struct Hooks {
        std::function<std::string()> ringtone;         // the selected ringtone's tag, for a provider made here
        std::function<bool()> soon;                    // off-hook or a call presented: unclaimed calls end sooner
        std::function<void(const std::string&)> trace; // a trace line for the core
        std::function<void(const std::string&)> log;
        std::function<CallUuid()> freshUuid;                                 // none: random
        std::function<CxCall::Clock::time_point()> now = CxCall::Clock::now; // the records' clock
    };
    PushCalls(callui::CallBridge& bridge, UnclaimedCalls& unclaimed, Hooks hooks)
        : bridge(bridge), unclaimed(unclaimed), hooks(std::move(hooks)) {}
    ~PushCalls() { *alive = false; }
    PushCalls(const PushCalls&) = delete;
    PushCalls& operator=(const PushCalls&) = delete;

    // A call push: reported as a new incoming call (without an interface only logged).
    void Ring(const PushCallDetails& call);
    // An unclaimed call ended (its record already released): the interface hears of it.
    void Ended(const CxCall& call, int32_t reason);

private:
    void Log(const std::string& text) const {
        if (hooks.log) hooks.log("onMessageReceived " + text);
    }

    callui::CallBridge& bridge;
    UnclaimedCalls& unclaimed;
    Hooks hooks;
    // Completions that come after this went do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
