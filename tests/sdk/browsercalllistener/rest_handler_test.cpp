// A REST softphone's root: login and logout with the owner's answers, termination, the shutdown notice.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <memory>
#include <sstream>
#include <string>

#include "sdk/browsercalllistener/call_events.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/in_memory_http.h"
#include "tests/support/keeping_log.h"
#include "tests/support/wbcc_fakes.h"

namespace {

using kolt_sdk::restadapter::CCallEvents;
using kolt_sdk::restadapter::CRestHandler;
using wbcc_test::OwnerCall;
using wbcc_test::RecordingSFHandler;
using Body = Poco::SharedPtr<Poco::JSON::Object>;
using Calls = std::vector<OwnerCall>;

// Drives one softphone root and checks what came back from it, both code and text, and what its
// owner was called with. The fixture builds a root that starts logged out, with a recording owner
// whose result fields a test sets before the request they are to answer. Requests go in through
// HandleMessage, or through HandleRequest in the last test, and notices for the softphone come out
// of the event queue. Expected calls are compared as whole lists, so a surplus, missing or
// reordered callback fails too, and tests clear the record between steps to see just the later
// calls.
Body Parse(const std::string& json) {
    Poco::JSON::Parser parser;
    return parser.parse(json).extract<Poco::JSON::Object::Ptr>();
}

// The three flags stand in the order redial, off-hook, mute; the other two login flags have no
// place in this callback.
OwnerCall Register(const std::string& name, const std::string& icon, bool redial, bool offHook, bool mute) {
    using wbcc_test::Flag;
    return {"RESTSoftPhoneRegister", {name, icon, Flag(redial), Flag(offHook), Flag(mute)}};
}
// Expected with true after an accepted registration and with false at logout.
OwnerCall Connection(bool loggedIn) {
    return {"RESTSoftPhoneConnectionChanged", {wbcc_test::Flag(loggedIn)}};
}

class RestHandlerTest : public ::testing::Test {
protected:
    // A default Body() is a null pointer and stands for a request without a JSON object.
    int Send(WBCC::WBCCEvents event, Body body, std::string& text) { return root->HandleMessage(event, body, text); }
    // The text starts empty on each call, so what textOut gets was written by this login and not
    // by an earlier one.
    int Login(const std::string& json, std::string* textOut = nullptr) {
        std::string text;
        int result = root->HandleMessage(WBCC::SP_LOGGED_IN, Parse(json), text);
        if (textOut) *textOut = text;
        return result;
    }
    // Takes the events out of the queue, so a second call returns just what was queued in between.
    // The cast reaches TakeEvents on the concrete class; if it fails, the test is marked failed
    // and the list stays empty, with no null pointer followed.
    std::vector<std::string> QueuedEvents() {
        std::vector<std::string> texts;
        auto queue = std::dynamic_pointer_cast<CCallEvents>(root->GetCallEvents());
        EXPECT_NE(queue, nullptr);
        if (!queue) return texts;
        for (const auto& event : queue->TakeEvents()) {
            std::ostringstream out;
            event.stringify(out);
            texts.push_back(out.str());
        }
        return texts;
    }

    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    RecordingSFHandler owner;
    // Declared last, so it is built after the log and the owner it is given and destroyed before
    // them.
    std::unique_ptr<CRestHandler> root = std::make_unique<CRestHandler>("path-word", "Phone1", owner, log);
};

TEST_F(RestHandlerTest, StartsLoggedOutUnderItsGivenName) {
    EXPECT_EQ(root->GetRestAPI(), "path-word");
    EXPECT_EQ(root->GetSoftphoneID(), "Phone1");
    EXPECT_EQ(root->GetSoftphoneBrandName(), "");
    EXPECT_FALSE(root->IsSoftphoneLoggedIn());
    EXPECT_TRUE(log->Has("Construct CRestHandler"));
}

TEST_F(RestHandlerTest, TheSoftphoneMarkerIsCutWhereverItStands) {
    // The eleven characters of "Softphone::" come off the front of the name, wherever the marker
    // was found: "abSoftphone::Web" loses "abSoftphone" and keeps "::Web". The match is
    // case-sensitive, so "softphone::Web" stays whole.
    struct {
        const char* name;
        const char* stored;
    } cases[] = {
        {"Softphone::Web", "Web"},
        {"abSoftphone::Web", "::Web"},
        {"Web", "Web"},
        {"", ""},
        {"softphone::Web", "softphone::Web"},
    };
    for (const auto& c : cases) {
        RecordingSFHandler refusing;
        refusing.registerResult = 7; // stays logged out, so the next case can log in again
        CRestHandler softphone("w", "initial", refusing, nullptr);
        std::string text;
        Poco::SharedPtr<Poco::JSON::Object> body = new Poco::JSON::Object;
        body->set("SPName", std::string(c.name));
        softphone.HandleMessage(WBCC::SP_LOGGED_IN, body, text);
        // The name is stored although the owner refused the login, which is why a refusing owner
        // will do here.
        EXPECT_EQ(softphone.GetSoftphoneID(), c.stored) << c.name;
    }
}

TEST_F(RestHandlerTest, OnlyTheExactWordYesSetsAFlag) {
    struct {
        const char* value; // as JSON
        bool set;
    } cases[] = {{"\"Yes\"", true}, {"\"yes\"", false}, {"\"YES\"", false}, {"\"true\"", false},
                 {"true", false},   {"1", false},       {"\"Yes \"", false}};
    for (const auto& c : cases) {
        // Hides the fixture's owner, so front() below is the registration of this case and not of
        // the one before.
        RecordingSFHandler owner;
        CRestHandler softphone("w", "p", owner, nullptr);
        std::string v = c.value;
        // The value is pasted in unquoted, so "\"true\"" arrives as a JSON text and "true" as a
        // JSON boolean.
        std::string json = "{\"RedialSupport\":" + v + ",\"OffHookSupport\":" + v + ",\"MuteSupport\":" + v +
                           ",\"AudioDeviceChangesSupport\":" + v + ",\"DNDOption\":" + v + "}";
        std::string text;
        ASSERT_EQ(softphone.HandleMessage(WBCC::SP_LOGGED_IN, Parse(json), text), 0) << c.value;
        // The body has no name and no icon, so the constructor's "p" and an empty icon are
        // registered.
        EXPECT_EQ(owner.Calls().front(), Register("p", "", c.set, c.set, c.set)) << c.value;
        EXPECT_EQ(softphone.IsRedialSupported(), c.set);
        EXPECT_EQ(softphone.IsOffHookSupported(), c.set);
        EXPECT_EQ(softphone.IsMuteSupported(), c.set);
        EXPECT_EQ(softphone.IsAudioDeviceChangesSupported(), c.set);
        EXPECT_EQ(softphone.IsDNDSupported(), c.set);
    }
}

TEST_F(RestHandlerTest, LoginRegistersThenConnectsAndASecondLoginChangesNothing) {
    EXPECT_EQ(Login(R"({"SPName":"Softphone::Web","SPBrandName":"B","SPVersion":"2","SPIconImage":"icon",
                        "RedialSupport":"Yes","OffHookSupport":"No","MuteSupport":"Yes"})"),
              0);
    EXPECT_EQ(owner.Calls(), (Calls{Register("Web", "icon", true, false, true), Connection(true)}));
    EXPECT_TRUE(root->IsSoftphoneLoggedIn());
    EXPECT_EQ(root->GetSoftphoneBrandName(), "B");
    EXPECT_EQ(root->GetSoftphoneVersion(), "2");

    owner.Clear();
    // The answer is 0 although the new name is dropped: a client can't tell from the code that
    // this login had no effect.
    EXPECT_EQ(Login(R"({"SPName":"Other"})"), 0);
    EXPECT_TRUE(owner.Calls().empty());
    EXPECT_EQ(root->GetSoftphoneID(), "Web");
}

TEST_F(RestHandlerTest, ARefusedLoginStaysOutButKeepsItsRecordAndAPartialRetryKeepsEarlierValues) {
    owner.registerResult = 8;
    owner.registerText = "refused";
    std::string text;
    EXPECT_EQ(Login(R"({"SPName":"Web","SPBrandName":"B","SPIconImage":"icon","RedialSupport":"Yes"})", &text), 8);
    EXPECT_EQ(text, "refused");
    EXPECT_FALSE(root->IsSoftphoneLoggedIn());
    EXPECT_EQ(owner.Calls(), (Calls{Register("Web", "icon", true, false, false)})); // not connected

    owner.registerResult = 0;
    owner.Clear();
    // Just the name is sent. The icon and the redial flag registered below come from the refused
    // login before it.
    EXPECT_EQ(Login(R"({"SPName":"Web2"})"), 0);
    EXPECT_EQ(owner.Calls(), (Calls{Register("Web2", "icon", true, false, false), Connection(true)}));
    EXPECT_EQ(root->GetSoftphoneBrandName(), "B");
}

TEST_F(RestHandlerTest, TheConnectionStepsAnswerIsReturnedButTheLoginHolds) {
    owner.connectionResult = 3;
    owner.connectionText = "not now";
    std::string text;
    // Registration is accepted here, so the 3 comes from the connection step, which runs when the
    // softphone already counts as logged in.
    EXPECT_EQ(Login(R"({"SPName":"Web"})", &text), 3);
    EXPECT_EQ(text, "not now");
    EXPECT_TRUE(root->IsSoftphoneLoggedIn());
}

TEST_F(RestHandlerTest, LoginWithoutAnObjectOrWithAValueThatIsNoTextIsRefused) {
    std::string text;
    EXPECT_EQ(Send(WBCC::SP_LOGGED_IN, Body(), text), 10);
    EXPECT_EQ(text, "need to pass data about softphone name, icon and supporting features");

    // JSON null has no text: the whole login is refused, the record untouched.
    text.clear();
    // SPName and RedialSupport are valid and stand on both sides of the null, yet neither is taken
    // over.
    EXPECT_EQ(Login(R"({"SPName":"Web","SPBrandName":null,"RedialSupport":"Yes"})", &text), 10);
    EXPECT_EQ(text, "need to pass data about softphone name, icon and supporting features");
    EXPECT_TRUE(owner.Calls().empty());
    EXPECT_EQ(root->GetSoftphoneID(), "Phone1");
    EXPECT_FALSE(root->IsRedialSupported());
    EXPECT_FALSE(root->IsSoftphoneLoggedIn());
}

TEST_F(RestHandlerTest, LogoutGivesTheOwnersAnswerOnceThenFive) {
    ASSERT_EQ(Login(R"({"SPName":"Web"})"), 0);
    owner.Clear();
    // Set after the login, whose own connection step would otherwise return 9 and stop the test at
    // the assertion above.
    owner.connectionResult = 9;
    std::string text;
    // The owner's 9 is handed back, but the softphone is out all the same.
    EXPECT_EQ(Send(WBCC::SP_LOGGED_OUT, Body(), text), 9);
    EXPECT_FALSE(root->IsSoftphoneLoggedIn());
    EXPECT_EQ(owner.Calls(), (Calls{Connection(false)}));

    text.clear();
    EXPECT_EQ(Send(WBCC::SP_LOGGED_OUT, Body(), text), 5);
    EXPECT_EQ(text, "softphone is already logged out");
    // Still the one call from the first logout: the second is answered without asking the owner.
    EXPECT_EQ(owner.Calls().size(), 1u);
    EXPECT_EQ(root->GetSoftphoneID(), "Web"); // the record stays

    // A later login registers anew.
    owner.connectionResult = 0;
    EXPECT_EQ(Login(R"({"SPBrandName":"B"})"), 0);
    EXPECT_TRUE(root->IsSoftphoneLoggedIn());
}

TEST_F(RestHandlerTest, TerminationAndRequestsWithoutActionAnswerZeroAndTouchNoText) {
    // The owner's 4 must not show up: termination answers 0 whatever the owner returns.
    owner.unregisterResult = 4;
    // A preset text shows any write, even of an empty string.
    std::string text = "kept";
    EXPECT_EQ(Send(WBCC::TERMINATE_CONNECTION, Body(), text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(owner.Calls(), (Calls{{"RESTSoftPhoneUnRegister", {"false"}}}));
    EXPECT_FALSE(root->IsSoftphoneLoggedIn());

    owner.Clear();
    for (int event : {15, 18, 24, 30, -1, 1000}) {
        EXPECT_EQ(Send(static_cast<WBCC::WBCCEvents>(event), Parse("{}"), text), 0) << event;
        EXPECT_EQ(text, "kept");
    }
    EXPECT_TRUE(owner.Calls().empty());
}

TEST_F(RestHandlerTest, TheShutdownNoticeIsQueuedLoggedInOrNot) {
    // No login came before this, so the notice doesn't depend on one.
    root->ShutdownHandler();
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{R"({"Event":"ListenerClosed","Reason":"REASON FOR SHUTDOWN"})"});
    EXPECT_TRUE(QueuedEvents().empty()); // taken
    EXPECT_TRUE(log->Has("Shutdown Handler"));
}

// Login and logout as a softphone sends them, through the tree; the body only the second reader takes.
TEST_F(RestHandlerTest, LoginAndLogoutThroughTheTree) {
    // The first body line is not JSON and stops a strict parser; the login must get through all
    // the same.
    BrowserCallListener::InMemoryRequest login("POST", "/x",
                                     "// from the page\n{\"SPName\":\"Softphone::Web\",\"MuteSupport\":\"Yes\"}");
    std::string path = "Login-Logout";
    std::string query;
    root->HandleRequest(path, query, login, login.Response());
    EXPECT_EQ(login.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    EXPECT_EQ(owner.Calls(), (Calls{Register("Web", "", false, false, true), Connection(true)}));

    // The first round logs out; the second finds the softphone already out and gets the error
    // reply.
    for (int round = 0; round < 2; ++round) {
        BrowserCallListener::InMemoryRequest logout("DELETE", "/x", R"({"ignored":1})");
        // Differs from the login's path in letter case and by a trailing slash, and still reaches
        // the same place.
        path = "login-logout/";
        root->HandleRequest(path, query, logout, logout.Response());
        if (round == 0) {
            EXPECT_EQ(logout.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
        } else {
            EXPECT_EQ(logout.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            // The code and text of HandleMessage become ErrorID and ErrorString of the reply.
            EXPECT_EQ(logout.Response().Body(), R"({"ErrorID":5,"ErrorString":"softphone is already logged out"})");
        }
    }
}

} // namespace
