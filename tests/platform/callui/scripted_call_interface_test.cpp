/*
 * Drives a ScriptedCallInterface by hand and checks the three things it produces: what the
 * delegate hears, what the requester's completion gets and what is recorded. Bench wires them
 * together: the interface hands its work to Queue, and a test makes its calls, runs the queue,
 * then compares the collected strings in order. Because the test decides when the queue runs, it
 * can also look at the state between a call and its effects.
 */
#include "platform/callui/scripted_call_interface.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace scripted_call_interface_test {

using namespace callui;

// The main queue of the test: what the interface dispatched, run when the test says.
struct Queue {
    std::deque<std::function<void()>> pending;
    void Run() {
        while (!pending.empty()) {
            // The function is taken off the queue before it runs, so one that dispatches more
            // work, or runs the queue again, does not meet itself. Work added meanwhile is picked
            // up by the same loop.
            auto fn = std::move(pending.front());
            pending.pop_front();
            fn();
        }
    }
};

class Delegate : public ICallDelegate {
public:
    void ProviderDidReset() override { heard.push_back("reset"); }
    void ProviderDidBegin() override { heard.push_back("begin"); }
    void PerformAction(const Action& action, Fulfill fulfill) override {
        heard.push_back(std::string("perform ") + action_kind(action));
        // With fulfil false the callback is dropped uncalled and the action stays unanswered; the
        // text above is noted either way.
        if (fulfil) fulfill();
    }
    void TimedOutPerformingAction(const Action& action) override {
        heard.push_back(std::string("timed out ") + action_kind(action));
    }
    void DidActivateAudioSession() override { heard.push_back("audio on"); }
    void DidDeactivateAudioSession() override { heard.push_back("audio off"); }
    std::vector<std::string> heard;
    bool fulfil = true;
};

struct Bench {
    Queue queue;
    // The lambda keeps the address of this Bench, so a Bench must stay where it was built.
    ScriptedCallInterface ui{[this](std::function<void()> fn) { queue.pending.push_back(std::move(fn)); }};
    Delegate delegate;
    std::vector<std::string> completions;
    // Gives "hold done" on success and, for an error, text such as "start request-transaction 5".
    // The label is captured by value because the completion runs after Note has returned.
    Completion Note(const std::string& what) {
        return [this, what](const std::optional<Error>& e) {
            completions.push_back(what + (e ? " " + error_text(*e) : " done"));
        };
    }
};

const CallId A{1, 2, 3};

TEST(ScriptedCallInterface, TransactionsAreAnsweredThenCarriedOut) {
    Bench b;
    b.ui.CreateProvider(ProviderConfiguration{"tabulo", "", {}, true, 2, 2, {1, 2, 3}}, &b.delegate);
    b.ui.RequestTransaction(SetHeldCallAction{A, true}, b.Note("hold"));
    EXPECT_TRUE(b.completions.empty()); // never inside the call
    EXPECT_FALSE(b.ui.Idle());
    // The marker shows when the delegate was called: "begin" landing after it means CreateProvider
    // only queued the news.
    b.delegate.heard.push_back("|");
    b.queue.Run();
    EXPECT_TRUE(b.ui.Idle());
    EXPECT_EQ(b.delegate.heard, (std::vector<std::string>{"|", "begin", "perform hold"}));
    EXPECT_EQ(b.completions, (std::vector<std::string>{"hold done"}));
    const std::vector<callui::RecordedCall> r = b.ui.Recorded();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (callui::RecordedCall{"create-provider", {"tabulo", "", "0", "1", "2", "2", "1,2,3"}}));
    EXPECT_EQ(r[1], (callui::RecordedCall{"request", {"hold", call_id_text(A), "1"}}));
    EXPECT_EQ(r[2], (callui::RecordedCall{"fulfill", {"hold", call_id_text(A), "1"}}));
    // an action the delegate does not fulfil is not recorded as fulfilled
    b.delegate.fulfil = false;
    // The one "fulfill" record counted below is still that of the hold.
    b.ui.UserEnd(A);
    b.queue.Run();
    EXPECT_EQ(b.ui.Recorded("fulfill").size(), 1u);
}

TEST(ScriptedCallInterface, ErrorsHoldUntilChangedAndARefusedTransactionIsNotCarriedOut) {
    Bench b;
    b.ui.CreateProvider({}, &b.delegate);
    b.ui.SetIncomingCallError(Error{ErrorDomain::IncomingCall, 3});
    b.ui.SetTransactionError(Error{ErrorDomain::RequestTransaction, 5});
    b.ui.ReportNewIncomingCall(A, CallUpdate{}, b.Note("incoming"));
    // Reported twice to show that the first report does not use up the error.
    b.ui.ReportNewIncomingCall(A, CallUpdate{}, b.Note("incoming"));
    b.ui.RequestTransaction(StartCallAction{A, {2, "1"}, std::nullopt, false}, b.Note("start"));
    b.queue.Run();
    EXPECT_EQ(b.completions, (std::vector<std::string>{"incoming incoming-call 3", "incoming incoming-call 3",
                                                       "start request-transaction 5"}));
    EXPECT_EQ(b.delegate.heard, (std::vector<std::string>{"begin"}));
    b.ui.SetTransactionError(std::nullopt);
    b.ui.RequestTransaction(EndCallAction{A}, b.Note("end"));
    b.queue.Run();
    EXPECT_EQ(b.delegate.heard.back(), "perform end");
}

TEST(ScriptedCallInterface, ADroppedProviderHearsNothingMore) {
    Bench b;
    b.ui.CreateProvider({}, &b.delegate);
    // These calls are queued while the provider exists but run after it is dropped, so even
    // "begin" goes unheard.
    b.ui.UserAnswer(A);
    b.ui.ActivateAudioSession();
    b.ui.RequestTransaction(EndCallAction{A}, b.Note("end"));
    b.ui.DropProvider();
    b.queue.Run();
    EXPECT_TRUE(b.delegate.heard.empty());
    EXPECT_EQ(b.completions, (std::vector<std::string>{"end done"})); // the caller's completion still runs
    EXPECT_FALSE(b.ui.HasProvider());
    // a new provider hears what is done from now on only
    Delegate second;
    b.ui.CreateProvider({}, &second);
    b.ui.UserMute(A, true);
    // A timeout reaches the delegate as "timed out end", with no "perform end" before it.
    b.ui.TimeOut(EndCallAction{A});
    b.ui.ResetProvider();
    b.ui.DeactivateAudioSession();
    b.queue.Run();
    EXPECT_EQ(second.heard, (std::vector<std::string>{"begin", "perform mute", "timed out end", "reset", "audio off"}));
}

} // namespace scripted_call_interface_test
