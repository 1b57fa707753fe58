// Calls announced by pushes against the scripted call interface, through the shell's call bridge, on the
// shell's main loop with the test clock.
#include "client/shell/desktop/push_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/callui/scripted_call_interface.h"
#include "tests/support/queued_events.h"
#include "tests/support/shell_test_clock.h"
#include "tests/support/wait_limit.h"

namespace push_calls_test {

using callui::RecordedCall;

// Conference ids in the form in which the interface records them: 32 lowercase hex digits without
// dashes. The tests compare the recorded ids with these strings directly, so another case or
// dashes would not match.
const std::string A = "00112233445566778899aabbccddeeff";
const std::string B = "0102030405060708090a0b0c0d0e0f10";

PushCallDetails Details(const std::string& json) {
    JsonIo j;
    EXPECT_TRUE(j.Decode(json)) << json;
    return push_call_details(&j);
}

// The loop, the interface, the bridge and its records, the unclaimed calls' timer and the push calls.
struct Bench {
    // The order of the members matters: each one is built from those above it, so the queue comes
    // first and the push calls last.
    MainQueue queue;
    GLibShellTimers timers{queue};
    ShellTestClock clock{timers, 1000, 100}; // 10 s pass in 100 ms
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    // The interface delivers its callbacks through the queue, so an answer to a report takes
    // effect only while a test runs the queue.
    callui::ScriptedCallInterface scripted{[this](std::function<void()> fn) { queue.Post(std::move(fn)); }};
    // The single list of call records, shared by the bridge and the unclaimed calls' timer. The
    // tests index it afresh, since a new record can move the others.
    std::vector<CxCall> calls;
    callui::CallBridge bridge{scripted, calls, events, timers, {}};
    std::vector<std::string> logs, traces;
    bool offHook = false;
    CallUuid fresh{0xfe, 1};
    // The callback names push, which is declared below and not built yet. That works because it
    // runs only when the wait is over; push in turn needs unclaimed at its construction, so the
    // two cannot be swapped.
    UnclaimedCalls unclaimed{timers, calls, [this](const CxCall& c, int32_t reason) { push.Ended(c, reason); }};
    PushCalls push{bridge, unclaimed, Hooks()};

    // The hooks capture the bench and read offHook and fresh when called, so a test can change
    // them after the bench is built.
    PushCalls::Hooks Hooks() {
        PushCalls::Hooks h;
        h.ringtone = [] { return std::string(); };
        h.soon = [this] { return offHook; };
        h.trace = [this](const std::string& t) { traces.push_back(t); };
        h.log = [this](const std::string& l) { logs.push_back(l); };
        h.freshUuid = [this] { return fresh; };
        return h;
    }
    // Waits for the interface alone. The wait for unclaimed calls may still be running afterwards,
    // which is why the tests await an end with RunUntil.
    void Settle() {
        ASSERT_TRUE(scripted.WaitUntilIdle([this] { queue.Iterate(true); }));
    }
    bool RunUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
        while (!done() && std::chrono::steady_clock::now() < limit) queue.Iterate(true);
        // The condition is asked once more, so one that came true in the last round before the
        // limit still counts.
        return done();
    }
    std::vector<RecordedCall> Recorded(const std::string& op) { return scripted.Recorded(op); }
};

// What the interface was told of a call: id, handle type, handle, caller name, video, DTMF, holding,
// grouping, ungrouping.
std::vector<std::string> Update(const std::string& id, const std::string& type, const std::string& handle,
                                const std::string& name) {
    return {id, type, handle, name, "0", "0", "1", "1", "0"};
}

TEST(PushCalls, APushWithoutDetailsRingsAndEndsUnclaimedAfterTenSeconds) {
    Bench b;
    // A push without readable details still rings: the call gets a fresh id, an empty handle and
    // the name "(none)", and its record has no conference.
    b.push.Ring(push_call_details(nullptr));
    b.Settle();
    // the provider pushes make: video, two groups of two, handle types 1, 2, 3
    const auto made = b.Recorded("create-provider");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args, (std::vector<std::string>{"tabulo", "", "0", "1", "2", "2", "1,2,3"}));
    const std::string id = string_with_uuid(b.fresh);
    const auto reported = b.Recorded("report-incoming");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].args, Update(id, "1", "", "(none)"));
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_TRUE(b.calls[0].pushed);
    EXPECT_FALSE(b.calls[0].confId);
    EXPECT_EQ(b.logs, (std::vector<std::string>{"onMessageReceived cxReportNewIncomingCall null " + id}));

    ASSERT_TRUE(b.RunUntil([&] { return !b.Recorded("report-ended").empty(); }));
    EXPECT_EQ(b.clock.AllDelays(), (std::vector<unsigned>{10000}));
    EXPECT_EQ(b.Recorded("report-ended")[0].args, (std::vector<std::string>{id, "4"}));
    EXPECT_EQ(b.traces, (std::vector<std::string>{"Clear unclaimed call cxReportCallEnded " + id}));
    EXPECT_TRUE(b.calls[0].released);
}

TEST(PushCalls, TrimmingCallerTextAndHandleTypes) {
    // prefixSubs 0, prefixNtl 00, prefixIntl 000
    const std::string prefixes = R"("prefixSubs":"0","prefixNtl":"00","prefixIntl":"000")";
    // The second member of a case is the handle type: 2 for a number, 3 for an address with "@"
    // and 1 for one without. A number wins over an address, as the last row shows. Trimming drops
    // one leading zero: "01234567" becomes "1234567" and "0012" becomes "012", while "0123" stays
    // whole.
    struct Case {
        std::string members, type, handle, name;
    } cases[] = {
        {R"("e164":"01234567",)" + prefixes, "2", "1234567", "1234567"}, // eight characters: the length rule
        {R"("e164":"0012",)" + prefixes, "2", "012", "012"},             // national prefix
        {R"("e164":"0123",)" + prefixes, "2", "0123", "0123"},           // a single 0, short: whole
        {R"("dn":"","cn":"Carol","transDN":"Tom","h323":"carol@pbx")", "3", "carol@pbx", "Carol by Tom"},
        {R"("h323":"carol","divCN":"Dora","calledE164":"99")", "1", "carol", "carol via Dora for 99"},
        {R"("dn":"Ann","e164":"0891234567","h323":"ann@pbx","prefixSubs":"0")", "2", "891234567", "Ann"},
    };
    Bench b;
    int i = 0;
    for (const Case& c : cases) {
        char conf[33];
        // Gives each case a conference of its own, 31 zeros and a 1 for the first. With one shared
        // id the second push would ring on the first one's record. The buffer holds 32 digits and
        // the terminator.
        std::snprintf(conf, sizeof(conf), "%032x", ++i);
        b.push.Ring(Details(R"({"confID":")" + std::string(conf) + "\"," + c.members + "}"));
        b.Settle();
        const auto reported = b.Recorded("report-incoming");
        ASSERT_EQ(reported.size(), size_t(i));
        // a conference's push rings on a record named by the conference
        EXPECT_EQ(reported.back().args, Update(conf, c.type, c.handle, c.name)) << c.members;
    }
    EXPECT_EQ(b.calls.size(), std::size(cases));
}

TEST(PushCalls, ASecondPushOfOneConferenceReportsItsCallAgain) {
    Bench b;
    const PushCallDetails call = Details(R"({"confID":")" + A + R"(","e164":"301","cn":"Carol"})");
    b.push.Ring(call);
    b.Settle();
    b.push.Ring(call);
    b.Settle();
    const auto reported = b.Recorded("report-incoming");
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].args, Update(A, "2", "301", "Carol"));
    EXPECT_EQ(reported[1].args, reported[0].args);
    // The second push finds the record by its conference: it adds no call and no second provider,
    // yet the interface is told of the call again.
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.Recorded("create-provider").size(), 1u);
    // each report restarts the wait; one end
    ASSERT_TRUE(b.RunUntil([&] { return !b.Recorded("report-ended").empty(); }));
    EXPECT_EQ(b.clock.AllDelays(), (std::vector<unsigned>{10000, 10000}));
    EXPECT_EQ(b.Recorded("report-ended").size(), 1u);
}

// A record the core made before the push (no conference yet) takes the push's conference; the interface
// hears of the update first.
TEST(PushCalls, AWaitingRecordIsUpdatedBeforeItsReport) {
    Bench b;
    const CallUuid waiting{7};
    b.calls.emplace_back(waiting, std::nullopt, "", false, true);
    b.push.Ring(Details(R"({"confID":")" + A + R"(","e164":"301"})"));
    b.Settle();
    const auto all = b.scripted.Recorded();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].operation, "create-provider");
    // The id is the waiting record's own and not the conference's; the conference is stored in the
    // record, and the log line names it.
    EXPECT_EQ(all[1], (RecordedCall{"report-updated", Update(string_with_uuid(waiting), "2", "301", "301")}));
    EXPECT_EQ(all[2], (RecordedCall{"report-incoming", Update(string_with_uuid(waiting), "2", "301", "301")}));
    EXPECT_EQ(b.logs.front(), "onMessageReceived cxReportCallUpdated " + A);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0].confId, uuid_with_string(A));
}

TEST(PushCalls, ARefusedReportBecomesAnUpdateOnlyWithANumberAndStartsNoWait) {
    Bench b;
    // Every incoming report now fails. The first push has a number and is sent again as an update;
    // the second has nothing to update with and only leaves its log line.
    b.scripted.SetIncomingCallError(callui::Error{callui::ErrorDomain::IncomingCall, 3});
    b.push.Ring(Details(R"({"confID":")" + A + R"(","e164":"301"})"));
    b.push.Ring(push_call_details(nullptr));
    b.Settle();
    EXPECT_EQ(b.Recorded("report-incoming").size(), 2u);
    const auto updated = b.Recorded("report-updated");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].args, Update(A, "2", "301", "301"));
    EXPECT_EQ(std::count_if(b.logs.begin(), b.logs.end(),
                            [](const std::string& l) {
                                return l.rfind("onMessageReceived cxReportNewIncomingCall failed ", 0) == 0;
                            }),
              2);
    // The wait starts only after a successful report, so a refused call leaves no timer that could
    // end it later.
    EXPECT_EQ(b.timers.Pending(), 0u);
    EXPECT_TRUE(b.clock.AllDelays().empty());
}

TEST(PushCalls, OffHookUnclaimedCallsEndAfterTwoSeconds) {
    Bench b;
    // Set before the push, since the length of the wait is chosen when it starts: 2000 ms while
    // off hook, 10000 ms otherwise.
    b.offHook = true;
    b.push.Ring(Details(R"({"confID":")" + B + R"("})"));
    ASSERT_TRUE(b.RunUntil([&] { return !b.Recorded("report-ended").empty(); }));
    EXPECT_EQ(b.clock.AllDelays(), (std::vector<unsigned>{2000}));
    EXPECT_EQ(b.Recorded("report-ended")[0].args, (std::vector<std::string>{B, "4"}));
}

// A call the core claimed meanwhile stays.
TEST(PushCalls, AClaimedCallIsNotEnded) {
    Bench b;
    b.push.Ring(Details(R"({"confID":")" + A + R"("})"));
    b.Settle();
    // Sets the mark that the core's own report of the call would set. When the wait is over, the
    // records are gone through and only B, which lacks the mark, is ended.
    b.calls[0].claimed = true;
    b.push.Ring(Details(R"({"confID":")" + B + R"("})"));
    ASSERT_TRUE(b.RunUntil([&] { return !b.Recorded("report-ended").empty(); }));
    EXPECT_EQ(b.Recorded("report-ended"), (std::vector<RecordedCall>{{"report-ended", {B, "4"}}}));
    EXPECT_FALSE(b.calls[0].released);
}

// The user answers a pushed call in the call screens before the core knows it; the core then reports
// the call, which claims the record (no end follows) and hears of the answer.
TEST(PushCalls, AnAnswerBeforeTheCoreClaimsTheCallReachesTheCoreWithItsReport) {
    Bench b;
    b.push.Ring(Details(R"({"confID":")" + A + R"(","e164":"301"})"));
    b.Settle();
    b.scripted.UserAnswer(*uuid_with_string(A));
    b.Settle();
    // The answer is kept on the record, and the core hears nothing yet because it does not know
    // the call.
    EXPECT_TRUE(b.calls[0].accept);
    EXPECT_TRUE(queued_events(b.ring).empty());
    // The core's report finds the pushed record by its conference id, claims it and gets the
    // stored answer as event 19 at once.
    b.bridge.ReportNewIncomingCall(A.c_str(), "301", "Carol", 0);
    EXPECT_TRUE(b.calls[0].claimed);
    EXPECT_EQ(queued_events(b.ring), (std::vector<std::string>{"19|" + A}));
    // the wait the report started passes without an end
    ASSERT_TRUE(b.RunUntil([&] { return b.timers.Pending() == 0; }));
    EXPECT_TRUE(b.Recorded("report-ended").empty());
    EXPECT_TRUE(b.traces.empty());
    EXPECT_FALSE(b.calls[0].released);
}

TEST(PushCalls, WithoutAnInterfaceAPushIsOnlyLogged) {
    Bench b;
    // Without an interface the push stops before anything is set up: no provider, no record and no
    // wait, so nothing needs to be cleared later.
    b.scripted.SetPresent(false);
    b.push.Ring(Details(R"({"confID":")" + A + R"("})"));
    b.Settle();
    EXPECT_EQ(b.logs, (std::vector<std::string>{"onMessageReceived no CallKit"}));
    EXPECT_TRUE(b.scripted.Recorded().empty());
    EXPECT_TRUE(b.calls.empty());
    EXPECT_EQ(b.timers.Pending(), 0u);
}

} // namespace push_calls_test
