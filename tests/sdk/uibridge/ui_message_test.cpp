// The request record: loading, validation in its order with its texts, and the presence words.

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <string>
#include <vector>

#include "sdk/uibridge/ui_message.h"

namespace {

using kolt_sdk::uibridge::WVPresenceState;
using UiBridgeMessage::UIMessage;

// Goes with result 2. One text covers all five fields, so it can't tell which was missing; the
// cases below therefore leave out one field at a time.
const std::string MANDATORY = "Mandatory JSON Fields: cmd or data or version or timestamp or type field is missed";
// Shares result 3 with UNSUPPORTED, so only the text separates a malformed version such as "2.a"
// from a well-formed one that isn't accepted, such as "3.0".
const std::string FORMAT = "Invalid API version number, please check format of API version number";
const std::string UNSUPPORTED = "This API version is not supported, Please use correct API version";

// Malformed text makes the parser throw, and a top-level value that isn't an object makes extract
// throw, so a typo in a test's JSON ends that test with an exception. The returned pointer shares
// ownership, which keeps the object alive after the local parser is gone.
Poco::JSON::Object::Ptr Parse(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// All but the version is valid, so the outcome depends on the argument alone. It is pasted in
// unescaped: a quote or backslash in it would change the JSON itself. With "2.5" the text ends in
// "version":"2.5"}.
std::string WithVersion(const std::string& version) {
    return R"({"cmd":"getAppVersion","data":{},"timestamp":"1","type":"request","version":")" + version + "\"}";
}

struct Case {
    std::string text;
    int result;
    std::string error;
};

TEST(UIMessageTest, ValidationInOrder) {
    // The part after the dot has an upper bound: 2.999 passes and 2.1000 is refused. A leading
    // zero is harmless, so 02.0 passes. Numbers of eleven digits don't fit in 32 bits, yet must
    // come out as UNSUPPORTED and neither throw nor wrap round into the accepted range. Signs,
    // blanks and empty parts are format errors.
    const std::vector<Case> cases = {
        {WithVersion("2.0"), 0, ""},
        {WithVersion("2.5"), 0, ""},
        {WithVersion("2.999"), 0, ""},
        {WithVersion("02.0"), 0, ""},
        {WithVersion("2.1000"), 3, UNSUPPORTED},
        {WithVersion("3.0"), 3, UNSUPPORTED},
        {WithVersion("1.9"), 3, UNSUPPORTED},
        {WithVersion("2.99999999999"), 3, UNSUPPORTED},
        {WithVersion("99999999999.0"), 3, UNSUPPORTED},
        {WithVersion("2"), 3, FORMAT},
        {WithVersion("2.0.1"), 3, FORMAT},
        {WithVersion("2.a"), 3, FORMAT},
        {WithVersion("2."), 3, FORMAT},
        {WithVersion(".2.0"), 3, FORMAT},
        {WithVersion("2. 0"), 3, FORMAT},
        {WithVersion("+2.0"), 3, FORMAT},
        {WithVersion(""), 3, FORMAT},
        {R"({"cmd":"getappversion","data":{},"timestamp":"1","type":"request","version":"2.0"})", 4,
         "Invalid Command Received: getappversion"},
        {R"({"cmd":"","data":{},"timestamp":"1","type":"request","version":"2.0"})", 4, "Invalid Command Received: "},
        {R"({"cmd":"getAppVersion","data":{},"timestamp":"1","type":"notification","version":"2.0"})", 5,
         "Invalid Type Received: notification"},
        {R"({"cmd":"getAppVersion","data":{},"timestamp":"1","type":"Request","version":"2.0"})", 5,
         "Invalid Type Received: Request"},
        // The version is checked before the command, the command before the type.
        {R"({"cmd":"nope","data":{},"timestamp":"1","type":"response","version":"3.0"})", 3, UNSUPPORTED},
        {R"({"cmd":"nope","data":{},"timestamp":"1","type":"response","version":"2.0"})", 4,
         "Invalid Command Received: nope"},
        {R"({"data":{},"timestamp":"1","type":"request","version":"2.0"})", 2, MANDATORY},
        {R"({"cmd":"getAppVersion","timestamp":"1","type":"request","version":"2.0"})", 2, MANDATORY},
        {R"({"cmd":"getAppVersion","data":{},"type":"request","version":"2.0"})", 2, MANDATORY},
        {R"({"cmd":"getAppVersion","data":{},"timestamp":"1","version":"2.0"})", 2, MANDATORY},
        {R"({"cmd":"getAppVersion","data":{},"timestamp":"1","type":"request"})", 2, MANDATORY},
        // JSON null has no text: the member counts as missing.
        {R"({"cmd":"getAppVersion","data":null,"timestamp":"1","type":"request","version":"2.0"})", 2, MANDATORY},
        {R"({"cmd":null,"data":{},"timestamp":"1","type":"request","version":"2.0"})", 2, MANDATORY},
        // Any timestamp and any data are accepted; only their presence counts.
        {R"({"cmd":"getAppVersion","data":"","timestamp":[1,2],"type":"request","version":"2.0"})", 0, ""},
        {R"({"cmd":"getAppVersion","data":7,"timestamp":false,"type":"request","version":"2.0"})", 0, ""},
    };
    for (const auto& c : cases) {
        UIMessage message(Parse(c.text));
        // The marker shows that a successful ValidateJson leaves the caller's text alone; an empty
        // start value couldn't tell untouched from cleared.
        std::string error = "untouched";
        EXPECT_EQ(message.ValidateJson(error), c.result) << c.text;
        EXPECT_EQ(error, c.result == 0 ? "untouched" : c.error) << c.text;
    }
}

TEST(UIMessageTest, MembersAreReadAsText) {
    UIMessage message(Parse(
        R"({"cmd":"setDeviceState","data":{"State":"on","DeviceInstanceID":"hs-1"},"timestamp":12,"type":"request","version":"2.0"})"));
    EXPECT_EQ(message.GetUIEvent(), UiBridge::UI_SET_DEVICE_STATE);
    EXPECT_EQ(message.GetCMDMessage(), "setDeviceState");
    // Objects become compact JSON text with their members in byte order.
    EXPECT_EQ(message.GetDataMessage(), R"({"DeviceInstanceID":"hs-1","State":"on"})");
    EXPECT_EQ(message.GetTimestampMessage(), "12");
    EXPECT_EQ(message.GetVersionMessage(), "2.0");
    EXPECT_EQ(message.GetTypeMessage(), "request");

    UIMessage empty(Parse(R"({"cmd":"heartBeatMsg","data":{},"timestamp":"1","type":"request","version":"2.0"})"));
    // An empty object reads as "{}" and not as empty text, so code that parses the data again gets
    // valid JSON.
    EXPECT_EQ(empty.GetDataMessage(), "{}");
    UIMessage array(
        Parse(R"({"cmd":"heartBeatMsg","data":[1, true],"timestamp":"1","type":"request","version":"2.0"})"));
    EXPECT_EQ(array.GetDataMessage(), "[1,true]");
}

TEST(UIMessageTest, CommandNumbersFollowTheTable) {
    const std::vector<std::pair<std::string, int>> table = {
        {"getNamesOfConnectedHS", 1}, {"getDefaultSPPresence", 2}, {"getCCSettings", 3},  {"getAvailableSPDetails", 4},
        {"setCCSettings", 5},         {"setDeviceState", 6},       {"getAppState", 7},    {"setKBLSettings", 8},
        {"getKBLSettings", 9},        {"setDeviceUpdates", 10},    {"getAppVersion", 11}, {"heartBeatMsg", 12},
        {"agentRegisterMsg", 13},
    };
    // Equal sizes plus a hit for each row mean the map holds these words and no others; a command
    // added to the map fails here until it has a row.
    EXPECT_EQ(UIMessage::m_mapWVEventNames.size(), table.size());
    for (const auto& [word, number] : table) {
        // Only cmd is given, so the number has to be set while loading, without ValidateJson or
        // the other members.
        UIMessage message(Parse(R"({"cmd":")" + word + "\"}"));
        EXPECT_EQ(message.GetUIEvent(), number) << word;
    }
}

TEST(UIMessageTest, EmptyPointersAndMissingCommand) {
    // The braces matter: with parentheses this line would declare a function. The constructor must
    // accept the null pointer and leave a message without an event, whereas a direct LoadFromJson
    // call with null throws.
    UIMessage empty{Poco::JSON::Object::Ptr()};
    std::string error;
    EXPECT_EQ(empty.GetUIEvent(), UiBridge::UI_EVENT_NONE);
    EXPECT_EQ(empty.ValidateJson(error), 2);
    EXPECT_THROW(empty.LoadFromJson(Poco::JSON::Object::Ptr()), Poco::NullPointerException);

    UIMessage noCommand(Parse(R"({"data":{},"timestamp":"1","type":"request","version":"2.0"})"));
    EXPECT_FALSE(noCommand.LoadFromJson(Parse(R"({"type":"request"})")));
    // Nothing was read: not even the members that are there.
    EXPECT_EQ(noCommand.GetTypeMessage(), "");

    // Starts at a value other than 12, so the check proves that digits in a JSON string were
    // converted and stored.
    int32_t value = 5;
    noCommand.GetValueInt("number", Parse(R"({"number":"12"})"), value);
    EXPECT_EQ(value, 12);
    EXPECT_THROW(noCommand.GetValueInt("number", Parse(R"({"number":"twelve"})"), value), Poco::Exception);
}

TEST(WVPresenceStateTest, WordsAndTheirStates) {
    // The match is exact: different case, a trailing blank, an empty word or a state name used as
    // the word all fall back. The fallback is the plain word "Available", not SOFTPHONE_AVAILABLE.
    // Two words share SOFTPHONE_AWAY, so a state can't be turned back into its word.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"Available", "SOFTPHONE_AVAILABLE"},
        {"Busy", "SOFTPHONE_BUSY"},
        {"Away", "SOFTPHONE_AWAY"},
        {"Be right back", "SOFTPHONE_AWAY"},
        {"DoNotDisturb", "SOFTPHONE_DND"},
        {"Presenting", "SOFTPHONE_PRESENTING"},
        {"In a meeting", "SOFTPHONE_MEETING"},
        {"Offline", "SOFTPHONE_RELEASE"},
        {"busy", "Available"},
        {"", "Available"},
        {"SOFTPHONE_BUSY", "Available"},
        {"Busy ", "Available"},
    };
    for (const auto& [word, state] : table) EXPECT_EQ(WVPresenceState::GetWVBLState(word), state) << word;
}

} // namespace
