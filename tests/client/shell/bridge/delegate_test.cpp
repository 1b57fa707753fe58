/*
 * Checks the delegate that sits between the event ring going down to the core and the message ring
 * coming up from it. Its callables turn into queued events, and its signal handler drains the
 * upward ring into the forms object it owns. Local notifications are tracked in two lists and
 * mirrored to a notification centre, replaced here by a recorder that logs calls in order. The
 * last test covers the plain records for calls and contact lookups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/bridge/ios_forms_core.h"
#include "client/shell/bridge/phone_ios_delegate.h"
#include "tests/support/queued_events.h"

namespace {

class RecordingCentre : public INotificationCentre {
public:
    void RemovePending(const std::string& id) override { calls.push_back("pending " + id); }
    void RemoveDelivered(const std::string& id) override { calls.push_back("delivered " + id); }
    void RemoveAllPending() override { calls.push_back("all pending"); }
    void RemoveAllDelivered() override { calls.push_back("all delivered"); }
    std::vector<std::string> calls;
};

// Members are built in declaration order, and events is constructed over down, so down has to come
// first. The callback does nothing; tests read the ring themselves.
struct Rings {
    SlotRing up, down;
    IOSIosEvent events{down, [](uint32_t) {}};
};

TEST(PhoneIosDelegateTest, StartValues) {
    Rings r;
    auto d = PhoneIosDelegate::Create(nullptr, r.events, r.up);
    EXPECT_EQ(d->previewCoder, 2);
    EXPECT_EQ(d->webcamCoder, 1);
    EXPECT_FALSE(d->apnTokenVoIP);
    EXPECT_FALSE(d->hookstateOffhook || d->callPresentation || d->isShutdown || d->webserver_started);
    EXPECT_TRUE(d->cxCalls.empty() && d->pendingLocalNotifications.empty() && d->webserverGetQueue.empty());
    EXPECT_EQ(d->dial_location_internal_length, 0);
    ASSERT_TRUE(d->forms);
    EXPECT_EQ(d->forms->ObjId(), 0);
    EXPECT_EQ(d->forms->Delegate(), d.get());
    EXPECT_EQ(d->IosAsyncGetIdObj(7), d->forms.get());
}

TEST(PhoneIosDelegateTest, CallablesPostTheirEventsAndNothingOnceTheDelegateIsGone) {
    Rings r;
    auto d = PhoneIosDelegate::Create(nullptr, r.events, r.up);
    auto trc = d->trc;
    auto permalink = d->forms_event_open_permalink;
    auto callError = d->forms_event_call_error;
    trc("hello");
    permalink("app://x");
    callError("c1", 3);
    d->forms_event_shutdown(0);
    d->forms_event_webcam_added("cam", true, 90, "0a", "Front");
    d->forms_event_webcam_query_result("0b");
    // Each text is the event number followed by its arguments, joined by bars. Shutdown travels as
    // the keyed event 1 with an empty value, although the callable was given 0.
    EXPECT_EQ(queued_events(r.down), (std::vector<std::string>{"0|hello", "38|app://x", "25|c1|3", "1|CPU/SHUTDOWN|",
                                                               "6|cam|1|90|0a|Front", "8|0b"}));
    d.reset();
    trc("late");
    permalink("late");
    callError("late", 1);
    // Holds only because the earlier queued_events call emptied the ring; otherwise the six
    // entries above would turn up again.
    EXPECT_TRUE(queued_events(r.down).empty());
}

TEST(PhoneIosDelegateTest, AWakeUpRunsEveryMessage) {
    Rings r;
    auto d = PhoneIosDelegate::Create(nullptr, r.events, r.up);
    ios_async core(r.up);
    {
        // The root queues messages while it is built and is gone before they are read, so the
        // handler has to work from the ring's contents alone.
        ios_forms root(core);
        forms_change_localized_text(core, 6);
    }
    d->IosAsyncSignalHandler();
    EXPECT_TRUE(r.up.Empty());
    // The language change leaves three texts in place instead of adding to the root's three.
    EXPECT_EQ(d->forms->LocalizedTexts().size(), 3u);
}

LocalNotification note(const std::string& id, const char* callRef) {
    LocalNotification n;
    n.identifier = id;
    if (callRef) n.userInfo["callRef"] = callRef;
    // A decoy: every note carries c1 under another key, so matching on anything but callRef would
    // also remove b and c.
    n.userInfo["other"] = "c1";
    return n;
}

TEST(PhoneIosDelegateTest, RemovingACallsNotificationsByPrefix) {
    Rings r;
    RecordingCentre centre;
    auto d = PhoneIosDelegate::Create(&centre, r.events, r.up);
    // With the prefix c1, the references c1-x, c1-y and c1 itself match. c2 does not, and b has no
    // callRef at all.
    const std::vector<LocalNotification> all = {note("a1", "c1-x"), note("a2", "c1-y"), note("b", nullptr),
                                                note("c", "c2"), note("a3", "c1")};
    d->pendingLocalNotifications = all;
    d->presentedLocalNotifications = all;
    d->RemoveLocalNotification("c1");
    auto ids = [](const std::vector<LocalNotification>& list) {
        std::vector<std::string> out;
        for (const LocalNotification& n : list) out.push_back(n.identifier);
        return out;
    };
    EXPECT_EQ(ids(d->pendingLocalNotifications), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(ids(d->presentedLocalNotifications), (std::vector<std::string>{"b", "c"}));
    // The same ids sit in both lists, yet the centre hears of each one once as pending and once as
    // delivered.
    EXPECT_EQ(centre.calls, (std::vector<std::string>{"pending a1", "delivered a1", "pending a2", "delivered a2",
                                                      "pending a3", "delivered a3"}));
    centre.calls.clear();
    d->CancelAllLocalNotifications();
    EXPECT_EQ(centre.calls, (std::vector<std::string>{"all delivered", "all pending"}));
    // Cancelling everything at the centre leaves the delegate's own pending list alone, so b and c
    // are still there.
    EXPECT_EQ(d->pendingLocalNotifications.size(), 2u);
}

TEST(DelegateRecordsTest, CallRecords) {
    const std::optional<CallUuid> uuid = uuid_with_string("00112233445566778899AABBCCDDEEFF");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(string_with_uuid(uuid), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(string_with_uuid(std::nullopt), "null");
    // One digit short at 31; the next text has 32 characters but ends in g, which is not a hex
    // digit.
    EXPECT_FALSE(uuid_with_string("00112233445566778899aabbccddeef"));
    EXPECT_FALSE(uuid_with_string("00112233445566778899aabbccddeefg"));
    EXPECT_FALSE(uuid_with_string("null"));
    const CxCall::Clock::time_point t0{std::chrono::seconds(100)};
    CxCall call(*uuid, std::nullopt, "123", true, false, t0);
    EXPECT_TRUE(call.claimed);
    EXPECT_FALSE(call.incoming || call.pushed || call.held || call.released);
    EXPECT_EQ(call.createTime, t0);
    call.ReleasedNow(t0 + std::chrono::seconds(1));
    // The first release wins: a second one must not move the time from t0 + 1 s to t0 + 2 s.
    call.ReleasedNow(t0 + std::chrono::seconds(2));
    EXPECT_TRUE(call.released);
    EXPECT_EQ(call.releaseTime, t0 + std::chrono::seconds(1));
    uint8_t bytes[16];
    EXPECT_EQ(call.GetUuidBytes(bytes), bytes);
    EXPECT_EQ(bytes[15], 0xff);
    // The buffer is reused and its last byte is still 0xff, so reading 0 afterwards proves that
    // the bytes were overwritten.
    call.GetConfIdBytes(bytes);
    EXPECT_EQ(bytes[15], 0);
    const ContactsSearchData lookup = ContactsSearchData::Make("r", 15, 1);
    EXPECT_EQ(lookup.resultEvent, 15);
    EXPECT_EQ(lookup.state, 1);
    EXPECT_TRUE(lookup.number.empty());
}

} // namespace
