// A REST softphone's call and feature requests with their codes, texts and callbacks; the headset's
// events queued for the softphone and drained by GET "callevents", also from several threads at once.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/browsercalllistener/in_memory_http.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "tests/support/keeping_log.h"
#include "tests/support/wbcc_fakes.h"

namespace {

using kolt_sdk::restadapter::CRestHandler;
using wbcc_test::OwnerCall;
using wbcc_test::RecordingSFHandler;
using Body = Poco::SharedPtr<Poco::JSON::Object>;
using Calls = std::vector<OwnerCall>;

// Sends softphone requests into a CRestHandler and checks the code, text and owner callback of
// each, then works the other way round: headset actions queue JSON events, and a GET of
// "callevents" takes them out. Softphone is the shared harness, which brings a handler with a
// recording owner into one of three starting states before a test sends anything. Send goes
// straight to HandleMessage, while Poll takes the longer way through HandleRequest, and both work
// on the same root. A poll empties the queue, so each comparison sees just the events since the
// last one. The final test runs producers and a poller on separate threads over one handler.
constexpr const char* kNoBody = "<none>";

// The marker text gives a null pointer, which is not the same as "{}", an object without fields:
// CALL_ENDED answers 10 to the first and 0 to the second. JSON that is not an object makes extract
// throw.
Body ParseOrNone(const std::string& json) {
    if (json == kNoBody) return Body();
    Poco::JSON::Parser parser;
    return parser.parse(json).extract<Poco::JSON::Object::Ptr>();
}

// How the softphone stands when the request arrives.
enum class Who { Out, Plain, Full };

// Out never logs in, Plain logs in without any feature, and Full adds off-hook, redial, mute and
// DND support. The members are declared below the constructor but are ready before its body runs,
// so it can use root and owner.
struct Softphone {
    explicit Softphone(Who who) {
        if (who == Who::Out) return;
        std::string text;
        const char* login = who == Who::Full ? R"({"SPName":"Web","OffHookSupport":"Yes","RedialSupport":"Yes",
                                                    "MuteSupport":"Yes","DNDOption":"Yes"})"
                                             : R"({"SPName":"Web"})";
        EXPECT_EQ(root->HandleMessage(WBCC::SP_LOGGED_IN, ParseOrNone(login), text), 0);
        // Drops the calls the login itself made, so tests compare only those of their own
        // requests.
        owner.Clear();
    }
    // The text is passed on as it is, so a caller that reuses the variable has to empty it before
    // checking it again.
    int Send(WBCC::WBCCEvents event, const std::string& body, std::string& text) {
        return root->HandleMessage(event, ParseOrNone(body), text);
    }
    // GET "callevents" through the tree, as the router hands it on: the body of the reply.
    std::string Poll() {
        BrowserCallListener::InMemoryRequest request("GET", "/x");
        std::string path = "callevents", query;
        root->HandleRequest(path, query, request, request.Response());
        // These checks run on every poll, so they also cover the replies given while other threads
        // are queueing events.
        EXPECT_EQ(request.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
        EXPECT_TRUE(request.Response().getChunkedTransferEncoding());
        EXPECT_EQ(request.Response().getContentType(), "application/json");
        return request.Response().Body();
    }

    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    RecordingSFHandler owner;
    // Declared last, so it is destroyed while the owner and the log it was given still exist.
    std::unique_ptr<CRestHandler> root = std::make_unique<CRestHandler>("Web", "Web", owner, log);
};

// One row of the table: who and body go in; code, text and calls must come out. An empty text or
// an empty list is an expectation too: nothing written, no callback made.
struct RequestCase {
    WBCC::WBCCEvents event;
    const char* body;
    Who who;
    int code;
    std::string text;
    Calls calls;
};

// Replies are compared character by character, so the spelling of these texts is part of what a
// client receives.
const std::string kNoCallData = "need to pass pass date about softphone name icon supportin features";
const std::string kNoCallId = "Invalid Json Message. Json Message doesn't contain call id field.";
const std::string kNotLoggedIn = "softphone is not logged In";
const std::string kNotConnected = "Either connection is not established or softphone is not logged in.";
const std::string kNoState = "Invalid Json Message. Json Message dosen't contain 'State' field.";

// Rows of one event vary the body and the login state. OFF_HOOK_RESPONSE gives 5 when logged out,
// 14 when logged in without off-hook support, and 11 with support but without the field.
// CALL_ACCEPTED, CALL_ENDED and CALL_HELD are taken without a login, while CALL_CREATED and
// SET_PRESENCE need one. REDIAL_RESPONSE without a number still answers 0, but explains itself in
// the text and reports CallFailed with an empty id.
TEST(RestRequestsTest, EachRequestGivesItsCodeTextAndCallback) {
    using namespace WBCC;
    // The direction is matched by exact word: "Incoming" gives 1, "Outgoing" 2 and "incoming" 0.
    // Values of another JSON type are converted where that is possible: CallID 5 arrives as "5",
    // HSSTATUS 1.9 and true both as 1, while null, an array or "x2" is refused with 10. For
    // DNDStatus, "FALSE", 0 and "" count as false and a text such as "no" as true. SET_PRESENCE
    // tells a null body (11) from an object without State (10).
    const RequestCase cases[] = {
        {CALL_CREATED,
         R"({"CallID":"5","CallDirection":"incoming"})",
         Who::Plain,
         0,
         "",
         {{"CallCreated", {"0", "5"}}}},
        {CALL_CREATED,
         R"({"CallID":"5","CallDirection":"Incoming"})",
         Who::Plain,
         0,
         "",
         {{"CallCreated", {"1", "5"}}}},
        {CALL_CREATED, R"({"CallID":5,"CallDirection":"Outgoing"})", Who::Plain, 0, "", {{"CallCreated", {"2", "5"}}}},
        {CALL_CREATED, R"({"CallID":"5","CallDirection":"Incoming"})", Who::Out, 5, kNotLoggedIn, {}},
        {CALL_CREATED, R"({"CallID":"5"})", Who::Plain, 8, "Call already exisiting with given ID", {}},
        {CALL_CREATED, R"({"CallDirection":"Incoming"})", Who::Plain, 0, "", {}},
        {CALL_CREATED, kNoBody, Who::Plain, 10, kNoCallData, {}},
        {CALL_CREATED, R"({"CallID":null,"CallDirection":"Incoming"})", Who::Plain, 10, kNoCallData, {}},
        {CALL_ACCEPTED,
         R"({"CallID":"7","CallDirection":"Outgoing"})",
         Who::Out,
         0,
         "",
         {{"CallAccepted", {"7", "2"}}}},
        {CALL_ACCEPTED, R"({"CallID":"7"})", Who::Out, 0, "", {}},
        {CALL_ENDED, R"({"CallID":"7"})", Who::Out, 0, "", {{"CallEnded", {"7"}}}},
        {CALL_ENDED, R"({})", Who::Out, 0, "", {}},
        {CALL_ENDED, kNoBody, Who::Out, 10, kNoCallData, {}},
        {CONF_CALL_STARTED, R"({"ConfID":"c1"})", Who::Out, 0, "", {{"ConfCallCreated", {"c1"}}}},
        {CONF_CALL_ENDED, R"({})", Who::Out, 0, "", {}},
        {CONF_CALL_ON_HOLD, R"({"ConfID":true})", Who::Out, 0, "", {{"ConfCallOnHold", {"true"}}}},
        {CONF_CALL_RESUMED, kNoBody, Who::Out, 10, "need to pass conference id to resume held conference call", {}},
        {CALL_HELD, R"({})", Who::Out, 11, kNoCallId, {}},
        {CALL_HELD, R"({"CallID":"3"})", Who::Out, 0, "", {{"CallHeld", {"3"}}}},
        {CALL_RESUMED,
         kNoBody,
         Who::Out,
         10,
         "need to pass proper json message which contains all the required fields for CallResume API",
         {}},
        {CALL_REJECTED,
         R"({"CallID":[1]})",
         Who::Out,
         10,
         "need to pass proper json message which contains all the required fields for CallRejected API",
         {}},
        {CALL_FAILED, R"({"CallID":"4"})", Who::Out, 0, "", {{"CallFailed", {"4"}}}},
        {CALL_MUTED, R"({"Event":"Mute"})", Who::Out, 0, "", {}},
        {CALL_MUTED, R"({"Event":"UnmuteHeadset"})", Who::Out, 0, "", {{"CallMuted", {"false"}}}},
        {CALL_MUTED, R"({})", Who::Out, 11, "Invalid Json Message. Json Message doesn't contain 'Event' field.", {}},
        {REDIAL_RESPONSE, R"({"CallPlacedTo":"1234"})", Who::Out, 0, "", {{"RedialLastUserResponse", {"-1", "1234"}}}},
        {REDIAL_RESPONSE,
         R"({})",
         Who::Out,
         0,
         "Invalid Json Message. Json Message doesn't contain 'CallPlacedTo' field.",
         {{"CallFailed", {""}}}},
        {REDIAL_RESPONSE,
         kNoBody,
         Who::Out,
         0,
         "need to pass proper json message which contains all the required fields for Redial API",
         {{"CallFailed", {""}}}},
        {REDIAL_RESPONSE,
         R"({"CallPlacedTo":{}})",
         Who::Out,
         10,
         "Invalid Json Message. 'CallPlacedTo' is not a text.",
         {}},
        {MUTE_STATUS,
         R"({})",
         Who::Out,
         11,
         "need to pass proper json message which contain mute status of the softphone",
         {}},
        {OFF_HOOK_RESPONSE, R"({"ReturnCode":0})", Who::Plain, 14, "softphone doesn't support offhook", {}},
        {OFF_HOOK_RESPONSE, R"({"ReturnCode":0})", Who::Out, 5, kNotLoggedIn, {}},
        {OFF_HOOK_RESPONSE, R"({"ReturnCode":3})", Who::Full, 0, "", {{"OffHookResponse", {"-1"}}}},
        {OFF_HOOK_RESPONSE,
         R"({})",
         Who::Full,
         11,
         "Invalid Json Message. Json Message doesn't contain Return code field or response id field.",
         {}},
        {ENABLE_LOGGING,
         R"({"LogFileName":"x.log"})",
         Who::Full,
         10,
         "Invalid EnableLogging message. The LogFileName is empty or there is no LogFileName in the message.",
         {}},
        {ENABLE_LOGGING, R"({})", Who::Out, 10, kNotConnected, {}},
        {DISABLE_LOGGING, R"({})", Who::Out, 10, kNotConnected, {}},
        {DISABLE_LOGGING, kNoBody, Who::Plain, 0, "", {{"DisableLogging", {}}}},
        {DND_INCOMING_CALL_ACCEPTED,
         R"({"CallID":"1"})",
         Who::Plain,
         15,
         "softphone is not logged In or DND feature is not supported.",
         {}},
        {DND_INCOMING_CALL_ACCEPTED, kNoBody, Who::Full, 11, "send valid DNDIncomingCallAccept message.", {}},
        {DND_INCOMING_CALL_ACCEPTED, R"({})", Who::Full, 10, "send call id in DNDIncomingCallAccept message.", {}},
        {DND_INCOMING_CALL_ACCEPTED, R"({"CallID":"1"})", Who::Full, 0, "", {{"DNDCallAccepted", {"1", "1"}}}},
        {ACTIVE_DEVICE_CHANGED,
         R"({"HSSTATUS":"2","HeadsetPath":"/d"})",
         Who::Plain,
         0,
         "",
         {{"ActiveDeviceChanged", {"2", "/d"}}}},
        {ACTIVE_DEVICE_CHANGED,
         R"({"HSSTATUS":1.9,"HeadsetPath":7})",
         Who::Plain,
         0,
         "",
         {{"ActiveDeviceChanged", {"1", "7"}}}},
        {ACTIVE_DEVICE_CHANGED,
         R"({"HSSTATUS":true,"HeadsetPath":""})",
         Who::Plain,
         0,
         "",
         {{"ActiveDeviceChanged", {"1", ""}}}},
        {ACTIVE_DEVICE_CHANGED,
         R"({"HSSTATUS":null})",
         Who::Plain,
         10,
         "Invalid Json Message. Json Message doesn't contain valid 'HSSTATUS' and 'HeadsetPath' fields.",
         {}},
        {ACTIVE_DEVICE_CHANGED,
         R"({"HSSTATUS":"x2","HeadsetPath":"/d"})",
         Who::Plain,
         10,
         "Invalid Json Message. Json Message doesn't contain valid 'HSSTATUS' and 'HeadsetPath' fields.",
         {}},
        {ACTIVE_DEVICE_CHANGED,
         kNoBody,
         Who::Plain,
         10,
         "Invalid Json Message. Json Message doesn't contain valid 'HSSTATUS' and 'HeadsetPath' fields.",
         {}},
        {ACTIVE_DEVICE_CHANGED, R"({"HSSTATUS":"2","HeadsetPath":"/d"})", Who::Out, 10, kNotConnected, {}},
        {SET_PRESENCE, R"({"State":"Busy"})", Who::Plain, 0, "", {{"SetPresenceRequest", {"Web", "Busy"}}}},
        {SET_PRESENCE, kNoBody, Who::Plain, 11, kNoState, {}},
        {SET_PRESENCE, R"({})", Who::Plain, 10, kNoState, {}},
        {SET_PRESENCE, R"({"State":"Busy"})", Who::Out, 5, kNotLoggedIn, {}},
        {IM_NOTIFICATION, R"({})", Who::Plain, 0, "", {{"SetIMNotification", {}}}},
        {IM_NOTIFICATION, kNoBody, Who::Plain, 11, WBCC::INVALID_JSON_IM_NOTIFICATION, {}},
        {IM_NOTIFICATION, R"({})", Who::Out, 5, WBCC::SOFTPHONE_NOT_LOGGEDIN, {}},
        {PRESENTING_STATUS, R"({"PresentingStatus":0})", Who::Plain, 0, "", {{"SetPresentingStatus", {"false"}}}},
        {PRESENTING_STATUS, R"({"PresentingStatus":"on"})", Who::Plain, 0, "", {{"SetPresentingStatus", {"true"}}}},
        {PRESENTING_STATUS, R"({})", Who::Plain, 10, WBCC::INVALID_JSON_PRESENTING, {}},
        {PRESENTING_STATUS, kNoBody, Who::Plain, 11, WBCC::INVALID_JSON_PRESENTING, {}},
        {DND_STATUS, R"({"DNDStatus":"FALSE"})", Who::Plain, 0, "", {{"SetDNDStatus", {"false"}}}},
        {DND_STATUS, R"({"DNDStatus":0})", Who::Plain, 0, "", {{"SetDNDStatus", {"false"}}}},
        {DND_STATUS, R"({"DNDStatus":""})", Who::Plain, 0, "", {{"SetDNDStatus", {"false"}}}},
        {DND_STATUS, R"({"DNDStatus":"no"})", Who::Plain, 0, "", {{"SetDNDStatus", {"true"}}}},
        {DND_STATUS, R"({})", Who::Plain, 10, WBCC::SZ_INVALID_DND_OPTION, {}},
        {DND_STATUS, R"({"DNDStatus":null})", Who::Plain, 10, WBCC::SZ_INVALID_DND_OPTION, {}},
        {DND_STATUS, kNoBody, Who::Plain, 11, WBCC::SZ_INVALID_DND_OPTION, {}},
        {DND_STATUS, R"({"DNDStatus":true})", Who::Out, 5, kNotLoggedIn, {}},
    };
    for (const RequestCase& c : cases) {
        // A new softphone for each row, so no call id, mute flag or login carries over and rows
        // can be added or moved freely.
        Softphone phone(c.who);
        std::string text;
        // The event and body are printed on failure, as the line number is the same for all rows.
        EXPECT_EQ(phone.Send(c.event, c.body, text), c.code) << c.event << " " << c.body;
        EXPECT_EQ(text, c.text) << c.event << " " << c.body;
        EXPECT_EQ(phone.owner.Calls(), c.calls) << c.event << " " << c.body;
    }
}

// The two messages treat an unknown word differently: MUTE_STATUS with "yes" clears the flag,
// CALL_MUTED with "Mute" leaves it alone.
TEST(RestRequestsTest, MuteReportsAndAnswersSetTheFlagOnlyForTheExactWords) {
    Softphone phone(Who::Full);
    std::string text;
    phone.Send(WBCC::MUTE_STATUS, R"({"Mute":"Yes"})", text);
    EXPECT_TRUE(phone.root->IsSoftphoneMuted());
    // Answered with 0 like a valid report, though the word only differs in its first letter from
    // the one that mutes.
    EXPECT_EQ(phone.Send(WBCC::MUTE_STATUS, R"({"Mute":"yes"})", text), 0);
    EXPECT_FALSE(phone.root->IsSoftphoneMuted());
    phone.Send(WBCC::CALL_MUTED, R"({"Event":"MuteHeadset"})", text);
    EXPECT_TRUE(phone.root->IsSoftphoneMuted());
    phone.Send(WBCC::CALL_MUTED, R"({"Event":"Mute"})", text); // no such word: the flag stays
    EXPECT_TRUE(phone.root->IsSoftphoneMuted());
    phone.Send(WBCC::MUTE_STATUS, R"({"Mute":null})", text); // refused: the flag stays
    EXPECT_TRUE(phone.root->IsSoftphoneMuted());
}

TEST(RestRequestsTest, SystemInformationGoesInTheTextOrFailsWithCodeOne) {
    Softphone phone(Who::Out);
    phone.owner.productName = "Hub";
    phone.owner.productVersion = "2.1";
    phone.owner.fileVersion = "2.1.7";
    std::string text;
    // Works without a login and without a body.
    EXPECT_EQ(phone.Send(WBCC::SYSTEM_INFORMATION, kNoBody, text), 0);
    EXPECT_EQ(text, "ProductName : Hub ProductVersion : 2.1 FileVersion : 2.1.7");
    phone.owner.callbackResult = 3;
    text.clear();
    // The owner's 3 comes back as 1: this request has its own failure code and does not pass the
    // callback's code on.
    EXPECT_EQ(phone.Send(WBCC::SYSTEM_INFORMATION, kNoBody, text), 1);
    EXPECT_EQ(text, "Unable to receive system information");
}

TEST(RestRequestsTest, ACallbackCodeReachesTheClientAndTenGetsTheRequestsOwnText) {
    struct Case {
        WBCC::WBCCEvents event;
        const char* body;
        std::string text;
    };
    // Each body is well formed, so the request gets as far as the owner and the code under test is
    // the owner's, not that of a check before it.
    const Case cases[] = {
        {WBCC::SET_PRESENCE, R"({"State":"Odd"})",
         "Invalid Json Message. Json Message dosen't contain the right Presence State value."},
        {WBCC::IM_NOTIFICATION, R"({})", WBCC::INVALID_JSON_IM_NOTIFICATION_DATA},
        {WBCC::PRESENTING_STATUS, R"({"PresentingStatus":true})", WBCC::INVALID_JSON_PRESENTING_DATA},
        {WBCC::DND_STATUS, R"({"DNDStatus":true})", WBCC::SZ_INVALID_DND_OPTION},
    };
    for (const Case& c : cases) {
        Softphone phone(Who::Plain);
        // For 10 the handler adds a text that fits the request. The 12 further down is passed on
        // with no text.
        phone.owner.callbackResult = 10;
        std::string text;
        EXPECT_EQ(phone.Send(c.event, c.body, text), 10) << c.event;
        EXPECT_EQ(text, c.text);
        phone.owner.callbackResult = 12;
        // Without this, the text from the answer before would still be there and the check for an
        // empty one would fail.
        text.clear();
        EXPECT_EQ(phone.Send(c.event, c.body, text), 12) << c.event;
        EXPECT_EQ(text, "");
    }
    // A call report made while logged out hands the callback's code on as well.
    Softphone phone(Who::Out);
    phone.owner.callbackResult = 6;
    std::string text;
    EXPECT_EQ(phone.Send(WBCC::CALL_HELD, R"({"CallID":"1"})", text), 6);
}

// ---- headset events ----

TEST(RestEventsTest, AnEmptyQueueGivesAnEmptyListAndEveryEventGoesOutOnce) {
    Softphone phone(Who::Out);
    // With nothing queued the list is still there, only empty, so a client can read "CallEvents"
    // from any reply.
    EXPECT_EQ(phone.Poll(), R"({"CallEvents":[]})");
    // Queued although nobody is logged in; off-hook and redial, tested further down, are refused
    // in that state.
    EXPECT_TRUE(phone.root->SendCallHoldEvent("1"));
    EXPECT_TRUE(phone.root->SendOnHookMessage());
    // One reply carries all waiting events, oldest first.
    EXPECT_EQ(phone.Poll(),
              R"({"CallEvents":[{"CallID":"1","CallType":"Normal","Event":"CallHold"},{"Event":"OnHook"}]})");
    EXPECT_EQ(phone.Poll(), R"({"CallEvents":[]})");
}

// SendCallEndEvent("7", true, false) becomes InCallRejected with a CallID, and ("9", false, true)
// becomes CallEnded with a ConfID. An empty headset path is left out of OffHook and RedialLastUser
// but kept in InCallAcceptedOnOffhook. The number 4 passed with off-hook and redial does not
// appear in the JSON. Keys stand in alphabetical order, and the quote in " a\"b " is escaped while
// its blanks stay.
TEST(RestEventsTest, EachHeadsetActionQueuesItsEvent) {
    Softphone phone(Who::Full);
    auto& r = *phone.root;
    struct Case {
        bool queued;
        std::string json;
    };
    // The Send calls run while this array is being built. Elements of a braced list are evaluated
    // from left to right, so the queue holds the events in the order of the rows.
    const Case cases[] = {
        {r.SendCallEndEvent("7", true, false), R"({"CallID":"7","CallType":"Normal","Event":"InCallRejected"})"},
        {r.SendCallEndEvent("9", false, true), R"({"CallType":"Normal","ConfID":"9","Event":"CallEnded"})"},
        {r.SendOffHookMessage(4, ""), R"({"Event":"OffHook"})"},
        {r.SendOffHookMessage(4, "hid/1"), R"({"Event":"OffHook","HeadsetPath":"hid/1"})"},
        {r.SendRedialMessage(4, ""), R"({"Event":"RedialLastUser"})"},
        {r.SendInCallAcceptOffHookMessage("3", ""),
         R"({"CallID":"3","Event":"InCallAcceptedOnOffhook","HeadsetPath":""})"},
        {r.SendCallAcceptEvent(" a\"b "), R"({"CallID":" a\"b ","Event":"InCallAccepted"})"},
        {r.SendCallResumeEvent("2"), R"({"CallID":"2","CallType":"Normal","Event":"HeldCallResumed"})"},
        {r.SendListenerClosingEvent(), R"({"Event":"ListenerClosed","Reason":"REASON FOR SHUTDOWN"})"},
        {r.SendMuteEvent(false), R"({"Event":"UnmuteSoftphone"})"},
        {r.SendHeadsetConnectionMessage("H", "T", "P", false),
         R"({"Event":"HeadsetDisconnected","HeadsetName":"H","HeadsetPath":"P","HeadsetType":"T"})"},
        {r.SendAvailableHeadsetMessage("H", "P", "I", "S", "Pr", "V", true),
         R"({"Event":"HeadsetAvailable","HeadsetInstanceId":"I","HeadsetName":"H","HeadsetPath":"P","ProductId":"Pr","SerialNumber":"S","VendorId":"V"})"},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_TRUE(c.queued) << c.json;
        // Joins the rows with commas, none before the first, into the list that a single poll must
        // return.
        expected += (expected.empty() ? "" : ",") + c.json;
    }
    // Compared as one text, so the order of the events and any surplus event count as well.
    EXPECT_EQ(phone.Poll(), R"({"CallEvents":[)" + expected + "]}");
}

TEST(RestEventsTest, OffHookAndRedialNeedALoginAndTheirFeature) {
    // One state lacks the login, the other only the feature; in both, false is returned and
    // nothing is queued.
    for (Who who : {Who::Out, Who::Plain}) {
        Softphone phone(who);
        EXPECT_FALSE(phone.root->SendOffHookMessage(1, "p"));
        EXPECT_FALSE(phone.root->SendRedialMessage(1, "p"));
        EXPECT_EQ(phone.Poll(), R"({"CallEvents":[]})");
    }
    Softphone phone(Who::Full);
    std::string text;
    // Having announced the feature is not enough: after the logout the same softphone is refused.
    phone.Send(WBCC::SP_LOGGED_OUT, kNoBody, text);
    EXPECT_FALSE(phone.root->SendOffHookMessage(1, "p"));
}

TEST(RestEventsTest, MuteFromTheHeadsetCountsOnlyWithMuteSupport) {
    Softphone plain(Who::Plain);
    // The event goes out even without mute support; only the handler's own flag stays as it was.
    EXPECT_TRUE(plain.root->SendMuteEvent(true));
    EXPECT_EQ(plain.Poll(), R"({"CallEvents":[{"Event":"MuteSoftphone"}]})");
    EXPECT_FALSE(plain.root->IsSoftphoneMuted());
    // Setting the flag directly is ignored in the same way.
    plain.root->SetMuteStatus(true);
    EXPECT_FALSE(plain.root->IsSoftphoneMuted());

    Softphone full(Who::Full);
    full.root->SetMuteStatus(true);
    EXPECT_TRUE(full.root->IsSoftphoneMuted());
    // Besides queueing its event, this clears the flag that SetMuteStatus set.
    full.root->SendMuteEvent(false);
    EXPECT_FALSE(full.root->IsSoftphoneMuted());
    EXPECT_TRUE(full.root->IsMuteSupported());
    EXPECT_TRUE(full.root->IsRedialSupported());
}

// The bridge's listener calls the headset side from the device library's threads while the executor
// drains the queue for the softphone's polls.
TEST(RestEventsTest, ManyProducersAndAPollerSeeEachEventOnceInEachProducersOrder) {
    // Needs the full login: without redial support SendRedialMessage would queue nothing and the
    // count at the end would be 0.
    Softphone phone(Who::Full);
    // Each round queues three events, so 4 producers with 200 rounds make 2400 in all.
    constexpr int kProducers = 4, kEvents = 200;
    // Counts the producers still at work and tells the poller when to stop; atomic because all the
    // threads touch it.
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    kolt_sdk::restadapter::IRESTHSHandler& headset = *phone.root;
    for (int p = 0; p < kProducers; ++p) {
        // The producer's number is captured by value, since p changes as the loop goes on. The
        // rest is captured by reference and outlives the threads, which are joined before the test
        // ends.
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEvents; ++i) {
                // The id carries producer and round, so "2:17" is round 17 of producer 2 and its
                // order can be checked later.
                headset.SendCallHoldEvent(std::to_string(p) + ":" + std::to_string(i));
                // Writes the mute flag while the other producers write and read it; the result is
                // not checked, as it depends on timing.
                headset.SendMuteEvent(i % 2 == 0);
                (void)headset.IsSoftphoneMuted();
                headset.SendRedialMessage(-1, "");
            }
            // Comes after the producer's last event, so once the count is 0 everything is in the
            // queue.
            --running;
        });
    }
    // Neither this map nor the redial count has a lock: the poller alone uses them until it is
    // joined, and the main thread only after that.
    std::map<int, std::vector<int>> seen;
    int redials = 0;
    auto collect = [&](const std::string& body) {
        Poco::JSON::Parser parser;
        auto events = parser.parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("CallEvents");
        for (size_t k = 0; k < events->size(); ++k) {
            auto event = events->getObject(static_cast<unsigned>(k));
            const std::string name = event->getValue<std::string>("Event");
            // Redial events carry no id, so they can only be counted.
            if (name == "RedialLastUser") ++redials;
            if (name != "CallHold") continue;
            const std::string id = event->getValue<std::string>("CallID");
            const size_t colon = id.find(':');
            // Splits the id at the colon: "2:17" appends 17 to the list of producer 2, in the
            // order of arrival.
            seen[std::stoi(id.substr(0, colon))].push_back(std::stoi(id.substr(colon + 1)));
        }
    };
    std::thread poller([&] {
        std::string text;
        // The poller can see 0 here with events still queued since its last poll, so it doesn't
        // promise an empty queue when it ends.
        while (running > 0) {
            collect(phone.Poll());
            // Puts a softphone request between the polls, so request handling also runs while the
            // producers are active.
            phone.Send(WBCC::REDIAL_RESPONSE, R"({"CallPlacedTo":"5"})", text);
        }
    });
    // The producers don't wait for the poller, and the poller ends once they have all counted
    // down.
    for (auto& t : producers) t.join();
    poller.join();
    // Takes what was queued after the poller's last look; without it the totals below could fall
    // short.
    collect(phone.Poll());
    // 4 times 200 makes 800: fewer means an event was lost, more that one was delivered twice.
    EXPECT_EQ(redials, kProducers * kEvents);
    for (int p = 0; p < kProducers; ++p) {
        // An assertion rather than an expectation, because the loop below indexes up to this size.
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEvents)) << p;
        // Round i must stand at position i, which rules out swaps, gaps and repeats within one
        // producer. How the producers mix with each other is left open.
        for (int i = 0; i < kEvents; ++i) ASSERT_EQ(seen[p][i], i);
    }
}

} // namespace
