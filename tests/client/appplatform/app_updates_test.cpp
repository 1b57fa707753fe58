// Update distribution to sessions on websockets the test drives by hand; distribution runs are
// called one by one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/app_updates.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "tests/client/appplatform/fake_websocket.h"
#include "tests/support/test_instance_log.h"

namespace {

// Counted up and down by Update's constructor and destructor. It is shared by the tests of the
// process, so an update leaked in one test would shift the numbers in the next.
int alive = 0; // updates not deleted yet

struct Update : AppUpdate {
    Update(AppUpdatesTopic* topic, const char* sip, std::string text) : AppUpdate(topic, sip), text(std::move(text)) {
        alive++;
    }
    ~Update() override { alive--; }
    std::string text;
};

// Lets a test call IoExec itself instead of running the loop, so it can look at the state between
// two distribution runs.
struct SteppedUpdates : AppUpdates {
    using AppUpdates::AppUpdates;
    // This body runs before the members are destroyed, while the base destructor runs after them.
    // Pending updates refer to the topics, so dropping them has to happen here.
    ~SteppedUpdates() override { DropUpdates(); } // before the topics go
    // Distribution runs until nothing is pending; returns their number.
    int RunAll() {
        int runs = 0;
        // The bound of 1000 turns a distribution that does not come to an end into a failing test
        // instead of a hanging one.
        while (Pending() && runs < 1000) {
            IoExec(nullptr);
            runs++;
        }
        return runs;
    }
    AppUpdatesTopic topic, other;
};

// A session that is already logged in when its constructor returns. It answers the password
// request of the login, counts the notices it gets from AppUpdatesSession, and sends texts either
// as counted messages or as updates.
class Subscriber : public AppUpdatesSession {
public:
    // Plays the client's side of the login on the fake websocket: it asks for a challenge, reads
    // it from the answer, computes the digest with it and delivers the login. SendResults
    // completes the outgoing sends after each step.
    explicit Subscriber(SteppedUpdates* owner) : AppUpdatesSession(owner, nullptr, &log, nullptr) {
        ws = new FakeWebsocket(this);
        WebsocketAcceptComplete(ws);
        ws->Deliver(R"({"mt":"AppChallenge"})");
        const std::string answer = ws->Last();
        // json_io works on a writable text that ends with a null, so the answer is copied from the
        // const string.
        std::vector<char> copy(answer.begin(), answer.end());
        copy.push_back(0);
        auto json = std::make_unique<json_io>(copy.data());
        json->read();
        std::string challenge = json->get_string(0, "challenge");
        // These fields must match the ones in the AppLogin message below, as the session computes
        // its digest from that message.
        AppLoginFields f{"app", "d", "alice", "g", "A", nullptr};
        char digest[APP_HEX_DIGEST_SIZE];
        app_login_digest(f, challenge.c_str(), "secret", digest);
        ws->SendResults();
        ws->Deliver(
            std::string(R"({"mt":"AppLogin","app":"app","domain":"d","sip":"alice","guid":"g","dn":"A","digest":")") +
            digest + "\"}");
        ws->SendResults();
        EXPECT_TRUE(Connected());
        // Drops the login answers, so that the tests find only what was sent after the login.
        ws->sent.clear();
    }

    const char* AppWebsocketPassword() override { return "secret"; }
    // Completes the message at once, as the tests have nothing to answer.
    void AppWebsocketMessage(json_io&, uint16_t, const char*, const char*) override { AppWebsocketMessageComplete(); }
    void AppUpdatesSessionMessageSent() override { messagesSent++; }
    void AppUpdatesSessionClosed() override { closedCalls++; }

    // A counted message goes through SessionMessageSend and is reported later by
    // AppUpdatesSessionMessageSent; the other way, UpdateSend, is the one filters use to deliver.
    // The buffer is freed on return, so the text must have been taken over by then.
    void Send(const std::string& text, bool counted) {
        std::unique_ptr<char[]> buffer(new char[APP_WEBSOCKET_MESSAGE_SIZE]);
        auto json = std::make_unique<json_io>(buffer.get());
        uint16_t root = json->add_object(JSON_ID_NONE, nullptr);
        json->add_string(root, "mt", "Update");
        json->add_string(root, "text", text.c_str());
        if (counted)
            SessionMessageSend(*json, buffer.get());
        else
            UpdateSend(*json, buffer.get());
    }
    // The texts of the deliveries sent so far.
    std::vector<std::string> Delivered() const {
        // Cuts the text out by position: 8 characters for the key with its opening quote in front,
        // 2 for the closing quote and brace behind. {"mt":"Update","text":"u"} has 26 characters
        // with the key at 15, so the length is 26 - 15 - 10 = 1. This relies on "text" being the
        // last member, and escapes stay as they are.
        std::vector<std::string> texts;
        for (const std::string& m : ws->sent)
            texts.push_back(m.substr(m.find("\"text\":\"") + 8, m.size() - m.find("\"text\":\"") - 10));
        return texts;
    }

    TestInstanceLog log;
    FakeWebsocket* ws;
    int messagesSent = 0;
    int closedCalls = 0;
};

// Accepts the updates whose text begins with its prefix.
class Filter : public AppUpdatesFilter<Update> {
public:
    // The tests create filters with new and mostly leave them to the session. The optional flag is
    // set by the destructor, so a test can see that a filter has gone without touching it.
    Filter(AppUpdatesTopic* topic, Subscriber* session, const char* key, const char* sip, std::string prefix = "",
           bool* deleted = nullptr)
        : AppUpdatesFilter<Update>(topic, session, key, sip), owner(session), prefix(std::move(prefix)),
          deleted(deleted) {}
    ~Filter() override {
        if (deleted) *deleted = true;
    }
    // Notes the text before deciding, so tested also holds refused updates. An empty prefix
    // accepts everything, and a text shorter than the prefix is refused.
    bool Test(Update* update) override {
        tested.push_back(update->text);
        return update->text.compare(0, prefix.size(), prefix) == 0;
    }
    // "quiet" updates pass the test but are not sent
    void Send(Update* update) override {
        if (update->text.compare(0, 5, "quiet") != 0) owner->Send(update->text, false);
    }

    Subscriber* owner;
    std::string prefix;
    bool* deleted;
    std::vector<std::string> tested;
};

// Declared first in each test, so the loop is destroyed after the service and the sessions that
// use it.
struct Loop {
    std::unique_ptr<IIoMux> iomux{IIoMux::Create(0)};
};

TEST(AppUpdates, TwentyFiveFiltersInRunsOfTen) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    std::vector<std::unique_ptr<Subscriber>> sessions;
    for (int i = 0; i < 25; i++) {
        sessions.push_back(std::make_unique<Subscriber>(&service));
        new Filter(&service.topic, sessions.back().get(), nullptr, nullptr); // the session deletes it
    }
    // Sessions get consecutive numbers, so the last of 25 is 24 above the first.
    EXPECT_EQ(sessions[0]->Number() + 24, sessions[24]->Number());
    service.QueueUpdate(new Update(&service.topic, nullptr, "u"));
    auto delivered = [&] {
        int n = 0;
        for (auto& s : sessions) n += static_cast<int>(s->ws->sent.size());
        return n;
    };
    std::vector<int> afterRuns;
    for (int run = 0; run < 3; run++) {
        ASSERT_TRUE(service.Pending());
        service.IoExec(nullptr);
        afterRuns.push_back(delivered());
    }
    // One run serves at most ten filters and the next goes on where it stopped. The third run does
    // the remaining five and finishes the update, so no empty fourth run stays pending.
    EXPECT_EQ(afterRuns, (std::vector<int>{10, 20, 25}));
    EXPECT_FALSE(service.Pending());
    EXPECT_EQ(alive, 0);
    for (auto& s : sessions) s->ws->CloseComplete();
}

TEST(AppUpdates, ADeliveryWaitsForTheOneInFlight) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    Subscriber s(&service);
    new Filter(&service.topic, &s, nullptr, nullptr);
    service.QueueUpdate(new Update(&service.topic, nullptr, "first"));
    service.QueueUpdate(new Update(&service.topic, nullptr, "second"));
    service.RunAll();
    EXPECT_EQ(s.Delivered(), std::vector<std::string>{"first"});
    EXPECT_TRUE(s.DeliveryInFlight());
    EXPECT_EQ(s.Waiting(), 1u);
    EXPECT_EQ(alive, 1) << "the first went out; the second is held by its waiting delivery";
    // Completing the first send makes the session send the waiting update within the same call,
    // which frees its last holder and deletes it.
    s.ws->SendResult();
    EXPECT_EQ(s.Delivered(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(alive, 0);
    s.ws->SendResult();
    // The second result finds nothing waiting, so the session is idle again.
    EXPECT_FALSE(s.DeliveryInFlight());
    s.ws->CloseComplete();
}

TEST(AppUpdates, AWaitingUpdateLeftUnsentLetsTheNextGo) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    Subscriber s(&service);
    new Filter(&service.topic, &s, nullptr, nullptr);
    // "quiet" passes Test and therefore waits like the others; that nothing is sent for it shows
    // only when its turn comes.
    for (const char* text : {"first", "quiet", "third"}) service.QueueUpdate(new Update(&service.topic, nullptr, text));
    service.RunAll();
    EXPECT_EQ(s.Waiting(), 2u);
    // One result moves the queue by two: the turn of "quiet" sends nothing, so no result would
    // ever follow it, and "third" has to go in the same step.
    s.ws->SendResult();
    EXPECT_EQ(s.Delivered(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(s.Waiting(), 0u);
    EXPECT_EQ(alive, 0);
    s.ws->SendResults();
    s.ws->CloseComplete();
}

TEST(AppUpdates, UpdatesOfAUserMeetOnlyItsFilters) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    // Sessions a and a2 subscribe for the same user, b for another and c for none, which makes c's
    // filter one for general updates only.
    Subscriber a(&service), b(&service), c(&service), a2(&service);
    auto* fa = new Filter(&service.topic, &a, nullptr, "a");
    auto* fb = new Filter(&service.topic, &b, nullptr, "b");
    auto* fc = new Filter(&service.topic, &c, nullptr, nullptr);
    auto* fa2 = new Filter(&service.topic, &a2, nullptr, "a");
    // the filters of one user stand together, the newest first
    std::vector<AppUpdatesFilterY*> order;
    for (AppUpdatesFilterY* f = service.topic.filters.front(); f; f = f->goNext()) order.push_back(f);
    // fa2 was created last but stands directly before fa, because it joins its user's group
    // instead of the end of the list.
    EXPECT_EQ(order, (std::vector<AppUpdatesFilterY*>{fa2, fa, fb, fc}));
    EXPECT_EQ(fa->User(), fa2->User());
    EXPECT_EQ(fa->User()->FirstFilter(), fa2);

    service.QueueUpdate(new Update(&service.topic, "a", "for a"));
    service.RunAll();
    EXPECT_EQ(fa->tested, std::vector<std::string>{"for a"});
    EXPECT_EQ(fa2->tested, std::vector<std::string>{"for a"});
    EXPECT_TRUE(fb->tested.empty());
    EXPECT_TRUE(fc->tested.empty());
    service.QueueUpdate(new Update(&service.topic, "nobody", "for nobody"));
    // An update without a user is offered to every filter of the topic, those of users included.
    // That is why fa has tested two texts in the end, "for a" and "for all", but not "for nobody".
    service.QueueUpdate(new Update(&service.topic, nullptr, "for all"));
    service.RunAll();
    EXPECT_EQ(fb->tested, std::vector<std::string>{"for all"});
    EXPECT_EQ(fc->tested, std::vector<std::string>{"for all"});
    EXPECT_EQ(fa->tested.size(), 2u);

    // the first filter of a user goes: the next of that user takes its place
    delete fa2;
    EXPECT_EQ(fa->User()->FirstFilter(), fa);
    for (Subscriber* s : {&a, &b, &c, &a2}) s->ws->SendResults();
    for (Subscriber* s : {&a, &b, &c, &a2}) s->ws->CloseComplete();
    EXPECT_EQ(alive, 0);
}

TEST(AppUpdates, AClosingSessionFreesTheUpdatesOnlyItHeld) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    // Held by pointer, so it can be destroyed in the middle of the test while s2 goes on.
    auto s1 = std::make_unique<Subscriber>(&service);
    Subscriber s2(&service);
    new Filter(&service.topic, s1.get(), nullptr, nullptr);
    new Filter(&service.topic, &s2, nullptr, nullptr, "shared");
    service.QueueUpdate(new Update(&service.topic, nullptr, "shared 1"));
    service.QueueUpdate(new Update(&service.topic, nullptr, "shared 2"));
    service.QueueUpdate(new Update(&service.topic, nullptr, "only s1"));
    service.RunAll();
    EXPECT_EQ(s1->Waiting(), 2u);
    EXPECT_EQ(s2.Waiting(), 1u);
    // "shared 1" is already out at both sessions and deleted. "shared 2" and "only s1" remain,
    // held by waiting deliveries.
    EXPECT_EQ(alive, 2);
    s1->ws->CloseComplete();
    EXPECT_EQ(s1->closedCalls, 1);
    s1.reset();
    // Closing s1 removes its two waiting deliveries. "only s1" had no other holder and goes, so
    // the count falls from 2 to 1.
    EXPECT_EQ(alive, 1) << "\"shared 2\" waits for s2 still";
    EXPECT_EQ(service.Sessions().front(), &s2);
    s2.ws->SendResult();
    EXPECT_EQ(s2.Delivered(), (std::vector<std::string>{"shared 1", "shared 2"}));
    EXPECT_EQ(alive, 0);
    s2.ws->SendResults();
    s2.ws->CloseComplete();
}

TEST(AppUpdates, SubscribingAgainWithTheKeyReplacesTheFilter) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    Subscriber s(&service);
    bool firstDeleted = false, otherDeleted = false;
    new Filter(&service.topic, &s, "calls", nullptr, "", &firstDeleted);
    new Filter(&service.other, &s, "calls", nullptr, "", &otherDeleted);
    new Filter(&service.topic, &s, nullptr, nullptr);
    // Same topic, session and key as the first filter, so that one is deleted and this one is
    // added at the end.
    auto* again = new Filter(&service.topic, &s, "calls", nullptr);
    EXPECT_TRUE(firstDeleted);
    EXPECT_FALSE(otherDeleted) << "another topic keeps its filter of that key";
    int n = 0;
    for (AppUpdatesFilterY* f = service.topic.filters.front(); f; f = f->goNext()) n++;
    // The filter without a key and the new one: a null key neither replaces a filter nor is
    // replaced.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(service.topic.filters.back(), again);
    s.ws->CloseComplete();
}

TEST(AppUpdates, CountedMessagesAndClose) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    Subscriber s(&service);
    new Filter(&service.topic, &s, nullptr, nullptr);
    s.Send("m1", true);
    s.Send("m2", true);
    // Completes m1 only; m2 stays out until the session closes.
    s.ws->SendResult();
    EXPECT_EQ(s.messagesSent, 1);
    // a closing session hears of every counted message still out
    service.QueueUpdate(new Update(&service.topic, nullptr, "u1"));
    service.QueueUpdate(new Update(&service.topic, nullptr, "u2"));
    service.RunAll();
    // Only "u2" waits, so "u1" went out although m2 was still unfinished: counted messages do not
    // hold back deliveries.
    EXPECT_EQ(s.Waiting(), 1u);
    s.ws->CloseComplete();
    // The close reports m2 as well, which makes 2. The updates in flight or waiting are not
    // counted.
    EXPECT_EQ(s.messagesSent, 2);
    EXPECT_EQ(s.closedCalls, 1);
    EXPECT_TRUE(s.Closed());
}

TEST(AppUpdates, AnUpdateWithoutFiltersIsDropped) {
    Loop loop;
    {
        // The inner block ends the service before the last check, while the loop lives on.
        SteppedUpdates service(loop.iomux.get());
        service.QueueUpdate(new Update(&service.topic, "x", "a"));
        service.QueueUpdate(new Update(&service.topic, nullptr, "b"));
        // Queuing an update does not look for filters; both stay until a distribution run finds
        // nobody to serve.
        EXPECT_EQ(alive, 2);
        service.RunAll();
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(service.topic.users, nullptr) << "the user of the update went with it";
        // updates still pending when the service goes are deleted with it, their users too
        service.QueueUpdate(new Update(&service.topic, nullptr, "c"));
        service.QueueUpdate(new Update(&service.topic, "y", "d"));
    }
    EXPECT_EQ(alive, 0);
}

TEST(AppUpdates, RunsOnTheLoop) {
    Loop loop;
    SteppedUpdates service(loop.iomux.get());
    Subscriber s(&service);
    new Filter(&service.topic, &s, nullptr, nullptr);
    // QueueUpdate posts the distribution to the loop itself, so here no test code calls IoExec on
    // the service.
    service.QueueUpdate(new Update(&service.topic, nullptr, "posted"));
    struct Stop : UIoExec {
        IIoMux* iomux;
        // Ends the loop from within, as Run would otherwise not return to the test.
        void IoExec(void*) override { iomux->Shutdown(); }
    } stop;
    stop.iomux = loop.iomux.get();
    loop.iomux->SetExec(&stop, nullptr); // after the distribution run: items run in posting order
    loop.iomux->Run();
    EXPECT_EQ(s.Delivered(), std::vector<std::string>{"posted"});
    s.ws->CloseComplete();
}

} // namespace
