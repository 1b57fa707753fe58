// Pushes from the PBX: call details and records, and the notification, obsolete and badge pushes over
// the notification centre on a private bus with python3-dbusmock's server.
#include "client/shell/desktop/push_handler.h"

#include <gtest/gtest.h>

#include "tests/support/notify_bus.h"
#include "tests/client/shell/desktop/push_maker.h"
#include "tests/support/shell_test_clock.h"

namespace push_handler_test {

// Checks push handling at two levels. The PushCall tests feed decoded inner JSON straight to the
// functions that trim numbers, build call details, pick or create a call record in a shared
// vector, and end calls left unclaimed. The Pushes fixture instead sends whole messages through a
// PushReceiver and watches what comes out: hook calls, the list of remote notifications, and the
// requests that reach the notification server. Those requests arrive asynchronously, so the
// fixture tests wait on the bus before they compare.
JsonIo Inner(const std::string& json) {
    JsonIo j;
    EXPECT_TRUE(j.Decode(json)) << json;
    return j;
}

// Where a number is trimmed here it loses one leading character, the length of the subscriber
// prefix "0", even if a longer prefix matched: "0012" matches "00" yet becomes "012".
TEST(PushCall, SubscriberPrefixTrimming) {
    // prefixSubs 0, prefixNtl 00, prefixIntl 000.
    struct Case {
        std::string e164, trimmed;
    } cases[] = {
        {"01234567", "1234567"}, // eight characters: the length rule
        {"0012", "012"},         // shorter, national prefix
        {"000", "00"},           // shorter, international prefix (and national)
        {"0123", "0123"},        // shorter, a single 0: whole
        {"123456789", "123456789"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(push_trimmed_e164(c.e164, "0", "00", "000"), c.trimmed) << c.e164;
    // An empty subscriber prefix is accepted and leaves the number whole.
    EXPECT_EQ(push_trimmed_e164("0123", "", "00", "000"), "0123");
}

// The handle type follows the handle: 1 with no handle, 2 for a number, 3 for an h323 name
// containing "@". In the third case h323 is plain "bob", so it serves as the text only, while the
// trimmed number becomes the handle. In the fourth there is no name at all and the trimmed number
// fills both.
TEST(PushCall, CallerTextHandleAndItsType) {
    struct Case {
        std::string inner, caller, handle;
        int32_t type;
    } cases[] = {
        {R"({"confID":"00112233445566778899aabbccddeeff","dn":"","cn":"Carol","transDN":"Tom"})", "Carol by Tom", "",
         1},
        {R"({"confID":"x","h323":"bob@example.com","divCN":"Dora","calledE164":"99"})",
         "bob@example.com via Dora for 99", "bob@example.com", 3},
        {R"({"confID":"x","h323":"bob","e164":"0891234567","prefixSubs":"0"})", "bob", "891234567", 2},
        {R"({"confID":"x","e164":"0891234567","prefixSubs":"0"})", "891234567", "891234567", 2},
    };
    for (const Case& c : cases) {
        JsonIo j = Inner(c.inner);
        const PushCallDetails d = push_call_details(&j);
        // A confID of "x" is enough for details to be set, although it is not a 32-digit
        // identifier like the first case's.
        EXPECT_TRUE(d.details);
        EXPECT_EQ(d.callerText, c.caller) << c.inner;
        EXPECT_EQ(d.handle, c.handle) << c.inner;
        EXPECT_EQ(d.handleType, c.type) << c.inner;
    }
    JsonIo first = Inner(cases[0].inner);
    EXPECT_EQ(string_with_uuid(push_call_details(&first).confId), "00112233445566778899aabbccddeeff");
    // Without a confID the push counts as having no details, and the name and number it does carry
    // are dropped: the caller text stays unset, not merely empty.
    JsonIo noConf = Inner(R"({"dn":"Carol","e164":"123"})");
    const PushCallDetails none = push_call_details(&noConf);
    EXPECT_FALSE(none.details);
    EXPECT_FALSE(none.callerText);
    EXPECT_EQ(none.handle, "");
    EXPECT_EQ(none.handleType, 1);
}

TEST(PushCall, ASecondPushOfOneConferenceReusesItsRecord) {
    std::vector<CxCall> calls;
    JsonIo j = Inner(R"({"confID":"00112233445566778899aabbccddeeff","e164":"123"})");
    const PushCallDetails d = push_call_details(&j);
    // A spare identifier for records that have no conference to take one from. It goes unused
    // until the last step of this test, because d supplies its own.
    const CallUuid fresh{9};
    EXPECT_EQ(push_call_record(calls, d, fresh).index, 0u);
    EXPECT_EQ(push_call_record(calls, d, fresh).index, 0u);
    ASSERT_EQ(calls.size(), 1u);
    // The record is keyed by the conference identifier, which is how the second push finds it
    // again instead of adding a duplicate.
    EXPECT_EQ(calls[0].uuid, *d.confId);
    EXPECT_TRUE(calls[0].pushed);
    EXPECT_FALSE(calls[0].claimed);
    // A released pushed record of the conference is stale: a new one replaces it.
    calls[0].ReleasedNow();
    // Index 0 with a size still at 1 shows that the stale record went away and did not stay in
    // front of the new one.
    EXPECT_EQ(push_call_record(calls, d, fresh).index, 0u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].released);
    // Without details: the first live incoming record, else a fresh one.
    const PushCallDetails bare = push_call_details(nullptr);
    EXPECT_EQ(push_call_record(calls, bare, fresh).index, 0u);
    calls[0].ReleasedNow();
    // The released record stays this time: with no conference to match, nothing marks it as
    // replaced, so the new one is appended at index 1.
    EXPECT_EQ(push_call_record(calls, bare, fresh).index, 1u);
    EXPECT_EQ(calls[1].uuid, fresh);
    EXPECT_FALSE(calls[1].confId);
}

// The record starts without conference or number, as a push without details leaves it. A later
// push with details must fill that record, or one call would show up twice.
TEST(PushCall, AWaitingRecordTakesTheConferenceAndIsUpdated) {
    JsonIo j = Inner(R"({"confID":"00112233445566778899aabbccddeeff","e164":"123"})");
    const PushCallDetails d = push_call_details(&j);
    for (bool claimed : {false, true}) {
        std::vector<CxCall> calls;
        calls.emplace_back(CallUuid{5}, std::nullopt, "", claimed, true);
        const PushCallRecord r = push_call_record(calls, d, CallUuid{9});
        EXPECT_EQ(r.index, 0u);
        // Only an unclaimed record asks for an update. A claimed one still receives the conference
        // and number below, but the caller is not told to report the change.
        EXPECT_EQ(r.update, !claimed);
        EXPECT_EQ(calls[0].confId, d.confId);
        EXPECT_EQ(calls[0].number, "123");
        // The record keeps its identifier 5 and takes neither the conference's nor the fresh 9, so
        // whoever already knows the call by 5 can still refer to it.
        EXPECT_EQ(calls[0].uuid, CallUuid{5});
    }
}

// The four rows are the full truth table: the process ends when the first flag is set and the
// second, a client already running, is not.
TEST(PushCall, NoPushAutostartEndsOnlyAProcessStartedForThePush) {
    EXPECT_TRUE(push_ends_process(true, false));
    EXPECT_FALSE(push_ends_process(true, true)); // a running client keeps its calls
    EXPECT_FALSE(push_ends_process(false, false));
    EXPECT_FALSE(push_ends_process(false, true));
}

TEST(PushCall, UnclaimedCallsEndAfterTenSecondsOrTwo) {
    MainQueue queue;
    GLibShellTimers timers(queue);
    ShellTestClock clock(timers, 1000, 100); // 10 s pass in 100 ms
    std::vector<CxCall> calls;
    push_call_record(calls, push_call_details(nullptr), CallUuid{1});
    calls.emplace_back(CallUuid{2}, std::nullopt, "", true, true); // claimed by the core
    std::vector<std::pair<CallUuid, int32_t>> ended;
    // Works on the vector itself, not a copy, since the released flags are read back from calls
    // below. Being declared last, it is destroyed before the timers, the vector and the list its
    // callback appends to.
    UnclaimedCalls unclaimed(timers, calls,
                             [&](const CxCall& c, int32_t reason) { ended.emplace_back(c.uuid, reason); });
    unclaimed.Schedule(false);
    unclaimed.Schedule(false); // a second report restarts the wait
    EXPECT_EQ(timers.Pending(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
    while (ended.empty() && std::chrono::steady_clock::now() < deadline) queue.Iterate(true);
    // The clock records the delays as requested, before scaling, so both Schedule calls appear
    // although only one timer was left pending.
    EXPECT_EQ(clock.AllDelays(), (std::vector<unsigned>{10000, 10000}));
    // Just the unclaimed record ended; the one claimed by the core was passed over.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], std::make_pair(CallUuid{1}, int32_t(4)));
    EXPECT_TRUE(calls[0].released);
    EXPECT_FALSE(calls[1].released);
    // Off-hook: 2 s; nothing is left to end.
    unclaimed.Schedule(true);
    EXPECT_EQ(clock.AllDelays().back(), 2000u);
    // Clear itself ends no call, so the list still holds the single earlier entry.
    unclaimed.Clear();
    EXPECT_EQ(ended.size(), 1u);
}

class Pushes : public ::testing::Test {
protected:
    // Built from the bus upwards: the centre needs the bus connection, and the receiver needs the
    // centre and the remote list.
    void SetUp() override {
        bus = std::make_unique<desktop_test::Bus>(desktop_test::kDefaultCaps);
        centre = std::make_unique<DesktopNotifications>(bus->connection, DesktopNotifications::Options{},
                                                        [](const NotificationResponse&) {});
        PushReceiver::Hooks hooks;
        hooks.badge = [this](int64_t n) { badges.push_back(n); };
        hooks.call = [this](const PushCallDetails& d) { calls.push_back(d); };
        hooks.log = [this](const std::string& l) { logs.push_back(l); };
        receiver = std::make_unique<PushReceiver>(*centre, remote, hooks);
    }
    // Taken down in reverse order and by hand. Left to the destructor, badges, calls and logs
    // would go before the receiver whose hooks append to them, as members are destroyed from the
    // last declared to the first.
    void TearDown() override {
        receiver.reset();
        centre.reset();
        bus.reset();
    }
    // The extra text is pasted behind the last member of the maker's request, so it has to begin
    // with a comma, as in ', "badge": 7'.
    std::string Notification(const std::string& inner, const std::string& extra = "") {
        return maker.Make("notification", "salt", password, inner, nullptr, extra);
    }
    // An identifier of 0 means the notification is not known as shown yet. On a timeout the test
    // is marked failed but continues with 0.
    uint32_t AwaitShown(const std::string& ref) {
        EXPECT_TRUE(bus->Await([&] { return centre->IdOf(ref) != 0; })) << ref;
        return centre->IdOf(ref);
    }

    const std::string password = "a1b2c3";
    desktop_test::PushMaker maker;
    std::unique_ptr<desktop_test::Bus> bus;
    std::unique_ptr<DesktopNotifications> centre;
    // Filled and pruned by the receiver; the tests only read it.
    std::vector<LocalNotification> remote;
    std::unique_ptr<PushReceiver> receiver;
    std::vector<int64_t> badges;
    std::vector<PushCallDetails> calls;
    std::vector<std::string> logs;
};

TEST_F(Pushes, NotificationShowsAndObsoleteWithdrawsByPrefix) {
    // The answer is false for notification, obsolete and badge pushes that were handled, and true
    // for calls and for messages that failed.
    EXPECT_FALSE(receiver->OnMessageReceived(
        Notification(R"({"ref":"chat1-a","type":"ChatMessage","title":"Ann","text":"hi","buttonTitle":"Reply"})",
                     R"(, "badge": 7)"),
        password));
    EXPECT_FALSE(receiver->OnMessageReceived(Notification(R"({"ref":"chat1-b","title":"Ann"})"), password));
    EXPECT_FALSE(receiver->OnMessageReceived(Notification(R"({"ref":"num:089","buttonTitle":"Call back"})"), password));
    // Waiting for all three comes before reading Notifies, and the two identifiers are kept to
    // compare with the closed ones later.
    const uint32_t a = AwaitShown("chat1-a"), b = AwaitShown("chat1-b");
    AwaitShown("num:089");
    EXPECT_EQ(badges, (std::vector<int64_t>{7}));
    const auto shown = bus->Notifies();
    ASSERT_EQ(shown.size(), 3u);
    // Actions are a flat list of key and label pairs. The push's buttonTitle supplies the label
    // only; the key is "reply" for this chat message and "callback" for the num: reference below.
    EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "", "reply", "Reply"}));
    // A push without text is shown with a single space as its body.
    EXPECT_EQ(shown[1].body, " ");
    EXPECT_EQ(shown[2].actions, (std::vector<std::string>{"default", "", "callback", "Call back"}));
    ASSERT_EQ(remote.size(), 3u);

    // An empty reference withdraws nothing.
    EXPECT_FALSE(receiver->OnMessageReceived(maker.Make("obsolete", "s", password, R"({"ref":""})"), password));
    // A missing reference must act like an empty one: as a prefix, an empty string would match all
    // three notifications.
    EXPECT_FALSE(receiver->OnMessageReceived(maker.Make("obsolete", "s", password, R"({})"), password));
    EXPECT_EQ(remote.size(), 3u);
    // "chat1" is a prefix of chat1-a and chat1-b but not of num:089, so two close and one remains.
    EXPECT_FALSE(receiver->OnMessageReceived(maker.Make("obsolete", "s", password, R"({"ref":"chat1"})"), password));
    ASSERT_TRUE(bus->Await([&] { return bus->ClosedIds().size() == 2; }));
    EXPECT_EQ(bus->ClosedIds(), (std::vector<uint32_t>{a, b}));
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].identifier, "num:089");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Pushes, BadgeCallAndFailures) {
    // A badge message is plain JSON without salt or encrypted data, and its zero must reach the
    // hook instead of passing for an absent badge.
    EXPECT_FALSE(receiver->OnMessageReceived(R"({"type":"badge","badge":0})", password));
    EXPECT_EQ(badges, (std::vector<int64_t>{0}));
    // A push without payload data, and one that is not JSON: a call without details.
    EXPECT_TRUE(receiver->OnMessageReceived(std::nullopt, password));
    EXPECT_TRUE(receiver->OnMessageReceived("{", password));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].details);
    EXPECT_TRUE(receiver->OnMessageReceived(
        maker.Make("call", "s", password, R"({"confID":"00112233445566778899aabbccddeeff","dn":"Carol"})"), password));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].callerText, "Carol");
    // Bad decryption of a notification: nothing shown, answer true, no badge.
    logs.clear();
    // The badge sits in the outer message, readable without the password, yet the failed
    // decryption keeps it from the hook.
    EXPECT_TRUE(receiver->OnMessageReceived(Notification(R"({"ref":"c1"})", R"(, "badge": 3)"), "ffff"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(remote.empty());
    EXPECT_EQ(badges.size(), 1u);
    EXPECT_TRUE(receiver->OnMessageReceived(maker.Make("other", "s", password, "{}"), password));
    EXPECT_EQ(logs.back(), "onMessageReceived unknown type");
    // Nothing went to the server: a marker is the first notification it sees.
    EXPECT_FALSE(receiver->OnMessageReceived(Notification(R"({"ref":"marker"})"), password));
    AwaitShown("marker");
    // A count of 1 proves that the failed c1 push sent no request, which simply waiting for
    // nothing could not show.
    EXPECT_EQ(bus->Notifies().size(), 1u);
    EXPECT_EQ(calls.size(), 3u);
}

} // namespace push_handler_test
