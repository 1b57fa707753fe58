// The websocket message record over both readers, and the acknowledgement text.

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <functional>
#include <string>

#include "sdk/browsercalllistener/web_socket_acknowledgement.h"
#include "sdk/browsercalllistener/web_socket_message.h"
#include "sdk/common/json_fallback_reader.h"

namespace {

using kolt_sdk::wsadapter::WebSFMessage;
using kolt_sdk::wsadapter::WebSocketAcknowledgement;

Poco::JSON::Object::Ptr Strict(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Both readers must give the same record for well-formed messages.
struct Loaded {
    WebSFMessage strict;
    WebSFMessage second;
    explicit Loaded(const std::string& text)
        : strict(Strict(text)), second(kolt_sdk::common_utils::ParseJsonFallback(text)) {}
};

TEST(WebSFMessage, HasThirtyTwoEventNamesAndTheKnownMemberList) {
    EXPECT_EQ(WebSFMessage::m_mapEventNames.size(), 32u);
    EXPECT_EQ(WebSFMessage::m_mapEventNames.at("OutCallRejected"), WBCC::CALL_REJECTED);
    EXPECT_EQ(WebSFMessage::m_mapEventNames.at("DNDStatus"), WBCC::DND_STATUS);
    EXPECT_EQ(WebSFMessage::m_vecFieldNamesList.size(), 24u);
}

TEST(WebSFMessage, FieldsFromBothReaders) {
    struct Case {
        const char* text;
        std::function<void(WebSFMessage&)> check;
    };
    const Case cases[] = {
        {R"({"Event":"SPLoggedIn","SPName":""})",
         [](WebSFMessage& m) {
             EXPECT_EQ(m.GetSPName(), "Unnamed WS Softphone");
             EXPECT_EQ(m.GetWBCCEvent(), WBCC::SP_LOGGED_IN);
         }},
        {R"({"Event":"Dance"})",
         [](WebSFMessage& m) {
             EXPECT_EQ(m.GetWBCCEvent(), WBCC::WBCC_NO_EVENT);
             EXPECT_EQ(m.GetEvent(), "Dance");
         }},
        {R"({"Event":"IncomingCall","CallDirection":"incoming"})",
         [](WebSFMessage& m) {
             EXPECT_EQ(m.GetWBCCEvent(), WBCC::CALL_CREATED);
             EXPECT_EQ(m.GetCallDirection(), WBCC::DIRECTION_NONE);
         }},
        {R"({"Event":"IncomingCall","CallDirection":"Outgoing"})",
         [](WebSFMessage& m) { EXPECT_EQ(m.GetCallDirection(), WBCC::DIRECTION_OUTGOING); }},
        {R"({"Event":"MuteHeadset","Mute":"yes"})", [](WebSFMessage& m) { EXPECT_FALSE(m.GetSFMuteStatus()); }},
        {R"({"Event":"MuteHeadset","Mute":true})", [](WebSFMessage& m) { EXPECT_FALSE(m.GetSFMuteStatus()); }},
        {R"({"Event":"MuteHeadset","Mute":"Yes"})", [](WebSFMessage& m) { EXPECT_TRUE(m.GetSFMuteStatus()); }},
        {R"({"Event":"DNDStatus","DNDStatus":true})", [](WebSFMessage& m) { EXPECT_TRUE(m.GetDNDStatus()); }},
        {R"({"Event":"DNDStatus","DNDStatus":"true"})", [](WebSFMessage& m) { EXPECT_TRUE(m.GetDNDStatus()); }},
        {R"({"Event":"DNDStatus","DNDStatus":"True"})", [](WebSFMessage& m) { EXPECT_FALSE(m.GetDNDStatus()); }},
        {R"({"Event":"Presenting","PresentingStatus":true})",
         [](WebSFMessage& m) { EXPECT_TRUE(m.GetPresentingStatus()); }},
        {R"({"Event":"EstablishConnection","ProtocolVersion":"2.0","SPBrandName":"B","SPVersion":"9"})",
         [](WebSFMessage& m) {
             EXPECT_EQ(m.GetProtocolVersion(), "2.0");
             EXPECT_EQ(m.GetSPBrandName(), "B");
             EXPECT_EQ(m.GetSPVersion(), "9");
         }},
        {R"({"Event":"SetPresence","State":"Busy \"now\""})",
         [](WebSFMessage& m) { EXPECT_EQ(m.GetPresenceStatus(), "Busy \"now\""); }},
        {R"({"Event":"OffHook","ReturnCode":0,"IDForResponse":7})",
         [](WebSFMessage& m) {
             EXPECT_EQ(m.GetWBCCReturnCode(), 0);
             EXPECT_EQ(m.GetIDForResponse(), 7);
         }},
        {R"({"Event":"ActiveDeviceChanged","HSSTATUS":"3","CallID":42})",
         [](WebSFMessage& m) {
             EXPECT_EQ(m.GetHSStatus(), 3);
             EXPECT_EQ(m.GetCallID(), "42");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Loaded loaded(c.text);
        c.check(loaded.strict);
        c.check(loaded.second);
    }
}

TEST(WebSFMessage, WithoutEventEveryDefaultStays) {
    WebSFMessage record(Strict(R"({"EventType":"Request","SPName":"x","ReturnCode":0})"));
    EXPECT_FALSE(record.LoadFromJson(Strict(R"({"EventType":"Request"})")));
    EXPECT_EQ(record.GetWBCCEvent(), WBCC::WBCC_NO_EVENT);
    EXPECT_EQ(record.GetWBCCReturnCode(), 1);
    EXPECT_EQ(record.GetHSStatus(), -1);
    EXPECT_EQ(record.GetSPName(), "Unnamed WS Softphone");
    EXPECT_EQ(record.GetProtocolVersion(), "1.0");
    EXPECT_EQ(record.GetEventType(), "");
    WebSFMessage second(nlohmann::json::parse(R"({"EventType":"Request"})"));
    EXPECT_EQ(second.GetEventType(), "");
    EXPECT_FALSE(second.LoadFromJson(nlohmann::json::parse("[1]")));
}

TEST(WebSFMessage, StrictLoaderReportsUnknownMembersButFillsThem) {
    WebSFMessage record(WebSFMessage::JsonObjectPtr{});
    EXPECT_FALSE(record.LoadFromJson(Strict(R"({"Event":"EstablishConnection","ProtocolVersion":"2.0"})")));
    EXPECT_EQ(record.GetProtocolVersion(), "2.0");
    EXPECT_TRUE(record.LoadFromJson(Strict(R"({"Event":"SPLoggedIn","SPName":"a","CallPlacedTo":"1"})")));
}

TEST(WebSFMessage, AnUnconvertibleNumberStopsLoadingThere) {
    const char* text = R"({"Event":"SetPresence","HSSTATUS":"high","Mute":"Yes","State":"Away","DNDStatus":"true"})";
    testing::internal::CaptureStdout();
    WebSFMessage strict(Strict(text));
    EXPECT_EQ(strict.GetHSStatus(), -1);
    EXPECT_FALSE(strict.GetSFMuteStatus());
    EXPECT_EQ(strict.GetPresenceStatus(), "");
    EXPECT_FALSE(strict.GetDNDStatus());
    EXPECT_EQ(strict.GetWBCCEvent(), WBCC::SET_PRESENCE);

    WebSFMessage second(WebSFMessage::JsonObjectPtr{});
    EXPECT_FALSE(second.LoadFromJson(kolt_sdk::common_utils::ParseJsonFallback(text)));
    EXPECT_EQ(second.GetPresenceStatus(), "");
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

TEST(WebSocketAcknowledgement, Texts) {
    EXPECT_EQ(WebSocketAcknowledgement().GetAcknowledgement(), R"({"EventType":"Acknowledgement","ReturnCode":1})");

    WebSocketAcknowledgement dnd;
    dnd.SetEvent("DNDIncomingCallAccepted");
    dnd.SetHSStatus(2);
    dnd.SetCallID("42");
    dnd.SetReturnCode(0);
    EXPECT_EQ(dnd.GetAcknowledgement(),
              R"({"CallID":"42","Event":"InCallAccepted","EventType":"Acknowledgement","ReturnCode":0})");

    WebSocketAcknowledgement offHook;
    offHook.SetEvent("OffHook");
    offHook.SetHSStatus(0);
    offHook.SetCallID("");
    offHook.SetFileVersion("1.2");
    EXPECT_EQ(offHook.GetAcknowledgement(),
              R"({"Event":"OffHook","EventType":"Acknowledgement","FileVersion":"1.2","HSSTATUS":0,"ReturnCode":1})");

    WebSocketAcknowledgement kept;
    kept.SetEvent("ActiveDeviceChanged");
    kept.SetHSStatus(3);
    kept.SetHSStatus(-1);
    kept.SetEvent("");
    kept.SetHeadsetPath("/dev/\"hs\"");
    EXPECT_EQ(kept.GetAcknowledgement(), R"({"Event":"ActiveDeviceChanged","EventType":"Acknowledgement",)"
                                         R"("HSSTATUS":3,"HeadsetPath":"/dev/\"hs\"","ReturnCode":1})");
}

} // namespace
