// The core's call messages against the scripted call interface, and the interface's actions back to the
// core, on the shell's main loop with the test clock; the records' ages on a clock of the test.
#include "client/shell/callui/call_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/shell/callui/no_call_interface.h"
#include "platform/callui/scripted_call_interface.h"
#include "tests/support/queued_events.h"
#include "tests/support/shell_test_clock.h"
#include "tests/support/wait_limit.h"

namespace call_bridge_test {

using namespace callui;
using namespace std::chrono_literals;

// The three ids share no byte and stay in lower case, the form string_with_uuid writes, so they
// compare directly with recorded arguments and event texts.
const std::string A = "000102030405060708090a0b0c0d0e0f";
const std::string B = "101112131415161718191a1b1c1d1e1f";
const std::string C = "202122232425262728292a2b2c2d2e2f";

// Dereferences the parsed id without a check, so pass it 32 hexadecimal digits; a text that does
// not parse gives an empty optional, and reading that is undefined.
CallId Id(const std::string& text) {
    return *uuid_with_string(text);
}

// The loop, the interface, the records and what reached the core.
struct Bench {
    // Without an argument the bridge talks to the scripted interface. A test that passes its own
    // must keep it alive longer than the bench, as just a reference is held.
    explicit Bench(ICallInterface* other = nullptr) : ui(other ? *other : scripted) {}

    MainQueue queue;
    GLibShellTimers timers{queue};
    ShellTestClock clock{timers, 100, 50};
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    // The interface's callbacks are posted to the queue instead of run in place. A user action
    // therefore reaches the bridge when the queue iterates, which is why the tests call Settle()
    // before they look at its effects.
    ScriptedCallInterface scripted{[this](std::function<void()> fn) { queue.Post(std::move(fn)); }};
    ICallInterface& ui;
    std::vector<CxCall> calls;
    // Moves just when a test adds to it, and is separate from the clock that drives the timers.
    // The large start value leaves room for records dated earlier, such as now - 5s.
    CxCall::Clock::time_point now{std::chrono::hours(1000)};
    int configured = 0, willDeactivate = 0;
    std::vector<bool> activated;
    std::vector<std::string> logged;
    // Must stay the last member: members are built in the order of their declaration, and the
    // bridge takes references to the ones above while its hooks write to the counters and lists.
    // Being last it is also destroyed first, before anything it refers to.
    CallBridge bridge{ui, calls, events, timers, Hooks()};

    // Within Bench the plain name Hooks means this function, so the type has to be written as
    // CallBridge::Hooks.
    CallBridge::Hooks Hooks() {
        CallBridge::Hooks h;
        h.log = [this](const std::string& line) { logged.push_back(line); };
        h.configureAudioSession = [this] { configured++; };
        h.audioSessionActivated = [this](bool on) { activated.push_back(on); };
        h.audioSessionWillDeactivate = [this] { willDeactivate++; };
        // "ring1" becomes "/sounds/ring1.wav", the value the configuration test expects; an empty
        // tag gives an empty path.
        h.ringtonePath = [](const std::string& tag) { return tag.empty() ? "" : "/sounds/" + tag + ".wav"; };
        h.now = [this] { return now; };
        return h;
    }
    // The assertion returns from Settle() alone. If the interface does not become idle, the test
    // is marked failed but goes on with its next line.
    void Settle() {
        ASSERT_TRUE(scripted.WaitUntilIdle([this] { queue.Iterate(true); }));
    }
    // Iterates the loop until the condition holds, with the limit on the real steady clock so that
    // a timer that does not fire ends as a failure, not a hang. The condition is asked once more
    // at the end, so success in the last iteration counts.
    template <class Done>
    bool RunUntil(Done done) {
        const auto limit = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
        while (!done() && std::chrono::steady_clock::now() < limit) queue.Iterate(true);
        return done();
    }
    // The events the core got, without trace lines.
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        // The tests rely on this taking the events out of the ring: each later expectation lists
        // just what arrived since the previous call.
        for (const std::string& e : queued_events(ring))
            if (e.rfind("0|", 0) != 0) out.push_back(e);
        return out;
    }
    std::vector<RecordedCall> Recorded(const std::string& op) { return scripted.Recorded(op); }
    // The last argument asks for one call per group, which the bridge raises to 2;
    // ConfigurationOfTheProvider covers that rule.
    void Use() { bridge.Use(true, "ring1", true, 2, 1); }
    void Incoming(const std::string& id, const char* number = "+49 (89) 123-4", int flags = 7) {
        bridge.ReportNewIncomingCall(id.c_str(), number, "Carol", flags);
    }
};

// Both letter cases are read, lower case is written. The refused texts are one digit short, one
// with a letter outside a to f, one digit too long, the dashed form, the empty text and a plain
// word.
TEST(CallIds, TextAndBack) {
    CallId bytes{};
    for (uint8_t i = 0; i < 16; i++) bytes[i] = i;
    EXPECT_EQ(string_with_uuid(bytes), A);
    EXPECT_EQ(string_with_uuid(bytes).substr(28), "0e0f");
    EXPECT_EQ(uuid_with_string(A), bytes);
    EXPECT_EQ(uuid_with_string("000102030405060708090A0B0C0D0E0F"), bytes);
    for (const char* bad : {"000102030405060708090a0b0c0d0e0", "000102030405060708090a0b0c0d0e0g",
                            "000102030405060708090a0b0c0d0e0f0", "00010203-0405-0607-0809-0a0b0c0d0e0f", "", "null"})
        EXPECT_FALSE(uuid_with_string(bad)) << bad;
}

// A call id that is not 32 hexadecimal digits names no call: the message is dropped, nothing is read
// past its end.
TEST(CallBridge, MessagesWithoutAWholeCallIdAreIgnored) {
    Bench b;
    b.Use();
    // Too short, the right length with one wrong digit, and empty: a check of the length alone
    // would let the second one through.
    for (const char* bad : {"0001", "000102030405060708090a0b0c0d0e0g", ""}) {
        b.bridge.ReportNewIncomingCall(bad, "1", "x", 0);
        b.bridge.ReportCallEnded(bad, 2);
        b.bridge.RequestStartCall(bad, "1", "x", false);
    }
    b.bridge.ReportNewIncomingCall(nullptr, "1", "x", 0);
    // Lets anything posted by mistake arrive first; without it the empty lists below could pass
    // too early.
    b.Settle();
    EXPECT_TRUE(b.calls.empty());
    EXPECT_TRUE(b.Recorded("report-incoming").empty());
    EXPECT_TRUE(b.Recorded("request").empty());
    EXPECT_TRUE(b.Events().empty());
}

// The number of calls per group has a lower bound of 2: 0 and 1 are raised to 2, while 3 and 5
// pass unchanged.
TEST(CallBridge, ConfigurationOfTheProvider) {
    struct Case {
        int asked, configured;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {5, 5}};
    for (const Case& c : cases) {
        Bench b;
        b.bridge.Use(true, "ring1", true, 2, c.asked);
        ASSERT_TRUE(b.scripted.Configuration()) << c.asked;
        EXPECT_EQ(b.scripted.Configuration()->maximumCallsPerCallGroup, c.configured) << c.asked;
    }
    Bench b;
    b.Use();
    const ProviderConfiguration& first = *b.scripted.Configuration();
    EXPECT_EQ(first.localizedName, "tabulo");
    EXPECT_EQ(first.ringtoneSound, "/sounds/ring1.wav");
    EXPECT_TRUE(first.supportsVideo);
    EXPECT_EQ(first.maximumCallGroups, 2);
    EXPECT_EQ(first.supportedHandleTypes, (std::vector<int32_t>{1, 2, 3}));
    // a live call keeps the configuration it rings with; once every call ended the new one applies
    b.Incoming(A);
    b.bridge.Use(true, "ring2", false, 2, 5);
    EXPECT_TRUE(b.Recorded("configuration").empty());
    EXPECT_EQ(b.scripted.Configuration()->ringtoneSound, "/sounds/ring1.wav");
    // Makes the call older than two seconds, so its end is reported at once and not left to a
    // timer.
    b.now += 3s;
    b.bridge.ReportCallEnded(A.c_str(), 2);
    b.bridge.Use(true, "ring2", false, 2, 5);
    // Exactly one change is recorded over both attempts, and the provider count below stays at 1:
    // the existing provider gets the new configuration, no second one is created.
    ASSERT_EQ(b.Recorded("configuration").size(), 1u);
    EXPECT_EQ(b.scripted.Configuration()->ringtoneSound, "/sounds/ring2.wav");
    EXPECT_EQ(b.Recorded("create-provider").size(), 1u);
    // Switching off removes the provider; the null ringtone tag has to be accepted here.
    b.bridge.Use(false, nullptr, false, 0, 0);
    EXPECT_FALSE(b.scripted.HasProvider());
    EXPECT_FALSE(b.bridge.Provider());
}

TEST(CallBridge, IncomingCallReportAndItsUpdate) {
    struct Case {
        const char* number;
        int32_t type;
        std::string value;
    } handles[] = {
        {"+49 (89) 123-4", HANDLE_PHONE_NUMBER, "+49891234"},
        {"bob@example.com", HANDLE_EMAIL_ADDRESS, "bob@example.com"},
        {"Bob Smith", HANDLE_GENERIC, "Bob Smith"},
        {"12,3#", HANDLE_PHONE_NUMBER, "12,3#"},
        {nullptr, HANDLE_PHONE_NUMBER, ""},
    };
    // Each number gets its own bench, so every case expects one report and one record. Separators
    // are dropped from phone numbers ("+49 (89) 123-4" gives "+49891234") but the comma and # of
    // "12,3#" stay. Mail addresses and names pass unchanged, and a null number counts as an empty
    // phone number.
    for (const Case& h : handles) {
        Bench b;
        b.Use();
        b.Incoming(A, h.number, 1 | 2 | 16);
        const std::vector<RecordedCall> r = b.Recorded("report-incoming");
        ASSERT_EQ(r.size(), 1u);
        // Flags 1 | 2 | 16 set three bits, yet four of the five trailing values are "1", so these
        // values are not a one-to-one copy of the flag bits.
        EXPECT_EQ(r[0].args,
                  (std::vector<std::string>{A, std::to_string(h.type), h.value, "Carol", "1", "1", "0", "1", "1"}));
        ASSERT_EQ(b.calls.size(), 1u);
        EXPECT_TRUE(b.calls[0].claimed && b.calls[0].incoming);
        EXPECT_EQ(b.calls[0].uuid, Id(A));
    }
    // a second report of the conference updates the call
    Bench b;
    b.Use();
    b.Incoming(A);
    b.Incoming(A, "200", 0);
    EXPECT_EQ(b.Recorded("report-incoming").size(), 1u);
    ASSERT_EQ(b.Recorded("report-updated").size(), 1u);
    EXPECT_EQ(b.Recorded("report-updated")[0].args[2], "200");
    EXPECT_EQ(b.calls.size(), 1u);
    b.bridge.ReportCallUpdated(B.c_str(), "300", "x", 0); // no such call
    EXPECT_EQ(b.Recorded("report-updated").size(), 1u);
    b.Settle();
    // A report that succeeds is no news for the core, so neither the first report nor the update
    // posts an event.
    EXPECT_TRUE(b.Events().empty());
}

// A call announced (by push) before the core knows it: the user's answer or decline waits for the
// core's report.
TEST(CallBridge, AnswerAndDeclineBeforeTheCoreTakesTheCall) {
    Bench b;
    b.Use();
    const CallId pushed{7};
    // An incoming record with an id of its own, no conference id yet and not claimed: the state in
    // which the user can act before the core has reported the call.
    b.calls.emplace_back(pushed, std::nullopt, "100", false, true, b.now);
    b.scripted.UserAnswer(pushed);
    b.scripted.UserAnswer(pushed);
    b.Settle();
    // Two answers configure the audio session once and later give one event, but both actions are
    // fulfilled, as the interface waits for an outcome to each.
    EXPECT_EQ(b.configured, 1);
    EXPECT_TRUE(b.calls[0].accept);
    EXPECT_TRUE(b.Events().empty());
    EXPECT_EQ(b.Recorded("fulfill").size(), 2u);
    b.Incoming(A);
    // The answer kept in accept is sent on as soon as the report claims the record, under the
    // core's id A and not under the pushed one.
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"19|" + A}));
    EXPECT_EQ(b.calls[0].confId, Id(A));
    EXPECT_TRUE(b.calls[0].claimed);
    EXPECT_EQ(b.Recorded("report-updated").size(), 1u); // the pushed call is updated, not reported again
    EXPECT_TRUE(b.Recorded("report-incoming").empty());

    Bench d;
    d.Use();
    d.calls.emplace_back(pushed, std::nullopt, "100", false, true, d.now);
    d.scripted.UserEnd(pushed);
    d.Settle();
    // The decline is merely noted. The record must not be released yet, or the core's report would
    // find nothing to claim and the decline would not reach it.
    EXPECT_TRUE(d.calls[0].reject);
    EXPECT_FALSE(d.calls[0].released);
    EXPECT_TRUE(d.Events().empty());
    d.Incoming(A);
    EXPECT_EQ(d.Events(), (std::vector<std::string>{"20|" + A + "|0"}));
}

// Both calls share one audio session. Ending A leaves it running because B still lives, even
// though B was not answered; the end of B then stops it.
TEST(CallBridge, AnswerAndEndOfATakenCall) {
    Bench b;
    b.Use();
    b.Incoming(A);
    b.Incoming(B);
    b.scripted.UserAnswer(Id(A));
    b.Settle();
    EXPECT_EQ(b.configured, 1);
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"19|" + A}));
    // the core ended A itself first: the end action still tells the core; the session stops only
    // with B gone as well
    b.bridge.RequestEndCall(A.c_str());
    b.Settle();
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"20|" + A + "|0"}));
    EXPECT_EQ(b.willDeactivate, 0);
    b.scripted.UserEnd(Id(B));
    b.Settle();
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"20|" + B + "|0"}));
    EXPECT_TRUE(b.calls[1].released);
    EXPECT_GE(b.willDeactivate, 1);
    // an unknown call: fulfilled, nothing posted
    b.scripted.UserAnswer(CallId{9});
    b.scripted.UserEnd(CallId{9});
    b.Settle();
    EXPECT_TRUE(b.Events().empty());
    EXPECT_EQ(b.Recorded("fulfill").size(), 5u); // every action: answer, end (requested), end, answer, end
}

// Reasons 2 to 5 are reported as they are; 0, 1 and 6 become 2. A call younger than 2000 ms has
// its report put off by the missing time: at 500 ms the timer gets 1500, at 1999 ms it gets 1.
TEST(CallBridge, EndedReportWaitsUntilTheCallIsTwoSecondsOld) {
    struct Case {
        std::chrono::milliseconds age;
        int reason, reported;
        bool delayed;
    } cases[] = {
        {500ms, 3, 3, true},   {3000ms, 4, 4, false}, {3000ms, 0, 2, false}, {3000ms, 1, 2, false},
        {3000ms, 5, 5, false}, {3000ms, 6, 2, false}, {1999ms, 2, 2, true},
    };
    for (const Case& c : cases) {
        Bench b;
        b.Use();
        b.Incoming(A);
        b.now += c.age;
        b.bridge.ReportCallEnded(A.c_str(), c.reason);
        // The record is released at once even when the report has to wait, so the rest of the
        // bridge already treats the call as over.
        EXPECT_TRUE(b.calls[0].released);
        if (c.delayed) {
            EXPECT_TRUE(b.Recorded("report-ended").empty());
            const std::vector<unsigned>& delays = b.clock.AllDelays();
            ASSERT_EQ(delays.size(), 1u);
            EXPECT_EQ(delays[0], 2000u - unsigned(c.age.count()));
            // b.now stands still while the timer runs, so the report has to go out when the timer
            // fires even though the record's age still reads as under two seconds.
            ASSERT_TRUE(b.RunUntil([&] { return !b.Recorded("report-ended").empty(); }));
        }
        const std::vector<RecordedCall> ended = b.Recorded("report-ended");
        ASSERT_EQ(ended.size(), 1u) << c.age.count();
        EXPECT_EQ(ended[0].args, (std::vector<std::string>{A, std::to_string(c.reported)})) << c.reason;
        EXPECT_EQ(b.willDeactivate, 1);
    }
}

TEST(CallBridge, EndOfACallTheCoreDidNotKnowTakesTheFirstUntakenRecord) {
    Bench b;
    b.Use();
    b.calls.emplace_back(CallId{7}, std::nullopt, "100", false, true, b.now - 5s);
    // No record carries A, so the unclaimed one is given that id and ended in the same step. At 5
    // s old it needs no delay.
    b.bridge.ReportCallEnded(A.c_str(), 4);
    EXPECT_EQ(b.calls[0].confId, Id(A));
    EXPECT_TRUE(b.calls[0].claimed && b.calls[0].released);
    ASSERT_EQ(b.Recorded("report-ended").size(), 1u);
    // The interface is told the record's own id, the one it was announced under; it has not heard
    // of A.
    EXPECT_EQ(b.Recorded("report-ended")[0].args[0], string_with_uuid(CallId{7}));
}

TEST(CallBridge, PruningKeepsTwoReleasedRecordsAndEveryLiveOne) {
    const CxCall::Clock::time_point t{std::chrono::hours(1000)};
    std::vector<CxCall> calls;
    for (uint8_t i = 0; i < 4; i++) calls.emplace_back(CallId{i}, CallId{i}, "", true, true, t);
    calls[0].ReleasedNow(t + 2s);
    calls[1].ReleasedNow(t + 1s); // the oldest release
    calls[3].ReleasedNow(t + 3s);
    // Three records are released, one more than is kept, so the oldest release goes: call 1. Call
    // 0, released 31 s ago, stays because two released records are left, and call 2 stays because
    // it is live. The order of the rest is unchanged.
    obsolete_cx_calls(calls, t + 33s); // the oldest release is 32 s old
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].uuid, CallId{0});
    EXPECT_EQ(calls[1].uuid, CallId{2});
    EXPECT_FALSE(calls[1].released);
    obsolete_cx_calls(calls, t + 10min); // two released: they stay
    EXPECT_EQ(calls.size(), 3u);
    std::vector<CxCall> young;
    for (uint8_t i = 0; i < 3; i++) {
        young.emplace_back(CallId{i}, CallId{i}, "", true, true, t);
        young.back().ReleasedNow(t);
    }
    // Three released records again, but at exactly 30 s none is old enough to go. Number and age
    // must both be exceeded.
    obsolete_cx_calls(young, t + 30s);
    EXPECT_EQ(young.size(), 3u);
}

TEST(CallBridge, HoldAndMuteEchoesAreNoNews) {
    Bench b;
    b.Use();
    b.Incoming(A);
    b.bridge.RequestSetHeldCall(A.c_str(), false); // not held: nothing to ask
    b.bridge.RequestSetHeldCall(A.c_str(), true);
    // Asked before the loop has run, so the record must already say "held" from the request above;
    // otherwise a second request would be recorded.
    b.bridge.RequestSetHeldCall(A.c_str(), true);
    b.Settle();
    ASSERT_EQ(b.Recorded("request").size(), 1u);
    EXPECT_EQ(b.Recorded("request")[0].args, (std::vector<std::string>{"hold", A, "1"}));
    // the interface carries the request out: its action matches the record
    EXPECT_TRUE(b.Events().empty());
    // the core mutes (its microphone), the interface echoes it: no event; the user mutes: one
    b.bridge.SetMicrophoneMute(true);
    b.Settle();
    EXPECT_EQ(b.Recorded("request").back().args, (std::vector<std::string>{"mute", A, "1"}));
    EXPECT_TRUE(b.Events().empty());
    // The first unmute differs from the record and gives event 22, the second matches it and gives
    // none. The hold action is likewise compared with the state the earlier request left.
    b.scripted.UserMute(Id(A), false);
    b.scripted.UserMute(Id(A), false);
    b.scripted.UserHold(Id(A), false);
    b.Settle();
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"22|" + A + "|0", "21|" + A + "|0"}));
    b.scripted.UserDtmf(Id(A), "12#");
    // Grouping by the user posts no event; the expectation below holds the digits alone.
    b.scripted.UserGroup(Id(A), Id(B));
    b.Settle();
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"24|" + A + "|12#"}));
    b.bridge.RequestPlayDtmf(A.c_str(), "5");
    EXPECT_EQ(b.Recorded("request").back().args, (std::vector<std::string>{"dtmf", A, "5", "1"}));
    // an empty list: the microphone changes nothing
    Bench e;
    e.Use();
    e.bridge.SetMicrophoneMute(true);
    EXPECT_TRUE(e.Recorded("request").empty());
}

// The same code means different things by domain: 2 maps to 3 for an incoming call, to 6 for a
// transaction and to 1 elsewhere. Codes outside the known ones, such as 0 and 8, also give 1.
TEST(CallBridge, ErrorMap) {
    struct Case {
        ErrorDomain domain;
        int32_t code, mapped;
    } cases[] = {
        {ErrorDomain::IncomingCall, 1, 2},
        {ErrorDomain::IncomingCall, 2, 3},
        {ErrorDomain::IncomingCall, 3, 4},
        {ErrorDomain::IncomingCall, 4, 5},
        {ErrorDomain::IncomingCall, 5, 1},
        {ErrorDomain::IncomingCall, 0, 1},
        {ErrorDomain::RequestTransaction, 1, 2},
        {ErrorDomain::RequestTransaction, 2, 6},
        {ErrorDomain::RequestTransaction, 3, 1},
        {ErrorDomain::RequestTransaction, 4, 7},
        {ErrorDomain::RequestTransaction, 5, 3},
        {ErrorDomain::RequestTransaction, 6, 8},
        {ErrorDomain::RequestTransaction, 7, 9},
        {ErrorDomain::RequestTransaction, 8, 1},
        {ErrorDomain::Other, 2, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(call_error_code({c.domain, c.code}), c.mapped) << c.code;
}

TEST(CallBridge, StartRequestsAndTheirErrors) {
    // accepted: the record joins the list, the interface's start action reaches the core
    Bench b;
    b.Use();
    b.bridge.RequestStartCall(A.c_str(), "+49 89 1", "Dora", true);
    b.Settle();
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_FALSE(b.calls[0].incoming);
    // The record keeps the number as the core wrote it, while the start event carries the cleaned
    // form "+49891".
    EXPECT_EQ(b.calls[0].number, "+49 89 1");
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"18|" + A + "|+49891|Dora|1"}));
    EXPECT_EQ(b.configured, 1);
    EXPECT_EQ(b.Recorded("request").size(), 1u); // alone: no grouping
    // a second call while the first lives is grouped with it
    b.bridge.RequestStartCall(B.c_str(), "2", nullptr, false);
    b.Settle();
    const std::vector<RecordedCall> requests = b.Recorded("request");
    ASSERT_EQ(requests.size(), 3u);
    // The third request, after the two starts, joins the new call B to the living call A. The null
    // name of B turns into an empty field in its event.
    EXPECT_EQ(requests[2].args, (std::vector<std::string>{"group", B, A}));
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"18|" + B + "|2||0"}));

    // A refused start leaves no record behind, and the core hears of it as an end with the mapped
    // code: 4 gives "20|A|7", with A standing for the id. Code 5 is the exception: the record
    // goes, but no event is posted.
    for (int32_t code = 1; code <= 7; code++) {
        Bench f;
        f.Use();
        f.scripted.SetTransactionError(Error{ErrorDomain::RequestTransaction, code});
        f.bridge.RequestStartCall(A.c_str(), "1", "x", false);
        f.Settle();
        EXPECT_TRUE(f.calls.empty());
        const std::vector<std::string> expected =
            code == 5 ? std::vector<std::string>{}
                      : std::vector<std::string>{
                            "20|" + A + "|" + std::to_string(call_error_code({ErrorDomain::RequestTransaction, code}))};
        EXPECT_EQ(f.Events(), expected) << code;
    }
}

TEST(CallBridge, FailedReportsAndRequestsReachTheCore) {
    Bench b;
    b.Use();
    b.scripted.SetIncomingCallError(Error{ErrorDomain::IncomingCall, 3});
    b.Incoming(A);
    b.Settle();
    // Unlike a refused start, a refused incoming report keeps its record and marks it released.
    // Code 3 reaches the core as 4.
    EXPECT_TRUE(b.calls[0].released);
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"20|" + A + "|4"}));
    b.scripted.SetIncomingCallError(std::nullopt);
    b.Incoming(B);
    b.Settle();
    b.scripted.SetTransactionError(Error{ErrorDomain::RequestTransaction, 4});
    b.bridge.RequestSetHeldCall(B.c_str(), true);
    b.bridge.RequestSetMutedCall(B.c_str(), true); // traced only
    b.bridge.RequestSetGroupCall(B.c_str(), A.c_str());
    b.bridge.RequestPlayDtmf(B.c_str(), "1");
    b.bridge.RequestEndCall(B.c_str());
    b.Settle();
    const std::string e = "25|" + B + "|7";
    // Five requests fail but four events arrive, since the failed mute is left out. Each names B,
    // the first id of the request, also for the grouping with A.
    EXPECT_EQ(b.Events(), (std::vector<std::string>{e, e, e, e}));
    // requests for calls without a record ask nothing
    b.scripted.ClearRecorded();
    b.bridge.RequestEndCall(C.c_str());
    b.bridge.RequestSetHeldCall(C.c_str(), true);
    b.bridge.RequestPlayDtmf(C.c_str(), "1");
    b.Settle();
    EXPECT_TRUE(b.Recorded("request").empty());
}

TEST(CallBridge, AudioSessionOfTheInterface) {
    Bench b;
    b.Use();
    b.scripted.ActivateAudioSession();
    b.scripted.DeactivateAudioSession();
    // The reset adds neither a log line nor a call of the activation hook, so both lists below end
    // with the deactivation.
    b.scripted.ResetProvider();
    b.Settle();
    EXPECT_EQ(b.activated, (std::vector<bool>{true, false}));
    EXPECT_EQ(b.logged, (std::vector<std::string>{"cxDidActivateAudioSession", "cxDidDeactivateAudioSession"}));
}

// Linux's answer: no interface. Incoming calls go to the core's own screens, start requests are
// confirmed at once, the rest asks nothing.
TEST(CallBridge, WithoutAnInterface) {
    NoCallInterface none;
    // The scripted interface still exists in the bench but is not connected to the bridge; the
    // last check proves that nothing reached it.
    Bench b(&none);
    b.Use();
    EXPECT_FALSE(b.bridge.Provider());
    b.Incoming(A);
    b.bridge.RequestStartCall(B.c_str(), "1", "x", true);
    b.bridge.RequestSetHeldCall(A.c_str(), true);
    b.bridge.RequestEndCall(A.c_str());
    b.now += 3s;
    b.bridge.ReportCallEnded(A.c_str(), 2);
    // Read without Settle(), so both events must be posted within the calls themselves. Hold, the
    // requested end and the reported end add nothing.
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"26|" + A, "18|" + B + "|1|x|1"}));
    EXPECT_TRUE(b.scripted.Recorded().empty());
}

} // namespace call_bridge_test
