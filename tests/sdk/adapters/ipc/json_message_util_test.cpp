// The IPC message format: every event written and read back, and the reader's handling of poor input.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/adapters/ipc/json_message_util.h"
#include "tests/sdk/adapters/ipc/ipc_test_support.h"

namespace kolt_sdk::internal::secure_ipc {
namespace {

using namespace secure_ipc_messages;
using kolt_test::SecureLog;

// Checks the translation between CIPCMessage and JSON text in both directions, together with the
// warnings the reader logs on the way. The fixture hands a recording SecureLog to the translator,
// so a test first converts and then asks the log what was reported. One table sends a filled
// message of each listed event through writing and reading, another feeds handwritten text to the
// reader alone, and the remaining tests pin exact output and the reaction to text that is not
// JSON. The handwritten cases use their own log and translator, because their warning counts are
// exact.
class JsonMessageUtilTest : public ::testing::Test {
protected:
    // Must stay above m_util: members are built in the order they are declared, and m_util
    // receives this log in its initializer.
    SecureLog m_log;
    CJsonMessageUtil m_util{m_log};
};

TEST_F(JsonMessageUtilTest, EveryEventKeepsItsFieldsThroughTextAndBack) {
    // The second argument, the friendly name, stays empty because device events do not write it; a
    // filled one would be lost on the way and the comparison would fail. The quotes in the headset
    // name and the slashes in the path exercise escaping.
    HeadsetInfo headset("dev-1", "", "SN 7", "Headset \"Pro\"", "/usb/1", "17185", "2830");
    struct Case {
        Events event;
        std::function<void(CIPCMessage&)> fill;
    };
    auto call = [](CIPCMessage& m) { m.m_strCallId = "call/42"; };
    auto device = [&](CIPCMessage& m) { m.m_headset = headset; };
    auto login = [](CIPCMessage& m) {
        m.m_strSoftphoneName = "Cisco Jabber";
        m.m_strSoftphoneBrandName = "Cisco";
        m.m_strSoftphoneVersion = "14.1";
        m.m_bOffhookSupport = true;
        m.m_bRedialSupport = false;
    };
    // Each row fills only fields that its event carries in the text. Anything else would come back
    // with its default value and make the messages differ.
    const Case cases[] = {
        {MSG_SP_LOGIN, login},
        {MSG_SP_LOG_OUT, login},
        {MSG_INCOMING_CALL, call},
        {MSG_OUTGOING_CALL, call},
        {MSG_ACTIVE_CALL, call},
        {MSG_SP_MUTE, [](CIPCMessage& m) { m.m_bMuteStatus = true; }},
        {MSG_HOLD_CALL, call},
        {MSG_END_CALL, call},
        {MSG_SP_ACTIVE_DEVICE_CHANGED,
         [](CIPCMessage& m) {
             m.m_headset.m_strDeviceInstanceId = "dev-2";
             m.m_bSupportedDevice = false;
         }},
        {MSG_SP_LOGIN_STATUS, [](CIPCMessage& m) { m.m_bLoginStatus = true; }},
        {MSG_HS_ACCEPT_CALL, call},
        {MSG_HS_END_CALL, call},
        {MSG_HS_RESUME_CALL, call},
        {MSG_HS_REJECT_CALL, call},
        {MSG_HS_HOLD_CALL, call},
        {MSG_HS_CALL_MUTE,
         [](CIPCMessage& m) {
             m.m_headset.m_strDeviceInstanceId = "dev-3";
             m.m_bMuteStatus = true;
         }},
        {MSG_HS_REDIAL, device},
        {MSG_HS_AVAILABLE, device},
        {MSG_HS_REMOVED, device},
        {MSG_HS_CONNECTED, device},
        {MSG_HS_DISCONNECTED, device},
        {MSG_HS_OFFHOOK, device},
        {MSG_SYSTEM_INFO,
         [](CIPCMessage& m) {
             m.m_strProductName = "KOLTSDK";
             m.m_strProductVersion = "12.4.0.5478";
         }},
        {MSG_SP_PRESENTING_STATUS, [](CIPCMessage& m) { m.m_bPresentingStatus = true; }},
        {MSG_SP_IM_EVENT, [](CIPCMessage&) {}},
        {MSG_SP_PRESENCE, [](CIPCMessage& m) { m.m_strPresence = "Do not disturb \xc3\xa9"; }},
        {MSG_SP_DNDSTATUS, [](CIPCMessage& m) { m.m_bDNDStatus = true; }},
    };
    // Guards the completeness of the table: a new event needs its own row and a higher count here.
    // ASSERT ends the test at once if the two disagree.
    ASSERT_EQ(std::size(cases), 27u);
    for (const auto& c : cases) {
        SCOPED_TRACE(m_util.GetString(c.event));
        CIPCMessage message(c.event);
        c.fill(message);
        const std::string text = m_util.MessageToJsonStr(message);
        // With start position 0, rfind can match only at the very beginning, so this is a prefix
        // test: MessageId has to be the first member, indented by four spaces.
        EXPECT_EQ(text.rfind("{\n    \"MessageId\": \"" + m_util.GetString(c.event) + "\"", 0), 0u) << text;
        EXPECT_EQ(text.find("DeviceFriendlyName"), std::string::npos);
        CIPCMessage back = m_util.JsonStrToMessage(text);
        // Device events carry no friendly name; the reader misses it and says so.
        EXPECT_EQ(back, message) << text;
    }
    // The log has gathered lines from all rows by now. Only this prefix is ruled out, not warnings
    // in general, since device events do log the missing friendly name.
    EXPECT_EQ(m_log.CountPrefix("Unhandled Event"), 0);
}

TEST_F(JsonMessageUtilTest, WritesFourSpaceIndentedStringsAndMuteAsDigits) {
    // The brand, version and redial fields are left untouched on purpose: the expected text shows
    // that empty strings are written as "" and not skipped, and that redial support starts as
    // false.
    CIPCMessage login(MSG_SP_LOGIN);
    login.m_strSoftphoneName = "Phone";
    login.m_bOffhookSupport = true;
    EXPECT_EQ(m_util.MessageToJsonStr(login), "{\n"
                                              "    \"MessageId\": \"MSG_SP_LOGIN\",\n"
                                              "    \"SoftphoneName\": \"Phone\",\n"
                                              "    \"SoftphoneBrandName\": \"\",\n"
                                              "    \"SoftphoneVersion\": \"\",\n"
                                              "    \"OffhookSupport\": \"true\",\n"
                                              "    \"RedialSupport\": \"false\"\n"
                                              "}\n");
    // Mute is written as "1", whereas the login status below, also a bool, is written as "true".
    CIPCMessage mute(MSG_HS_CALL_MUTE);
    mute.m_bMuteStatus = true;
    EXPECT_NE(m_util.MessageToJsonStr(mute).find("\"MuteStatus\": \"1\""), std::string::npos);
    CIPCMessage status(MSG_SP_LOGIN_STATUS);
    status.m_bLoginStatus = true;
    EXPECT_NE(m_util.MessageToJsonStr(status).find("\"Status\": \"true\""), std::string::npos);
    // A message without a known event yields an empty object, without even a MessageId.
    EXPECT_EQ(m_util.MessageToJsonStr(CIPCMessage()), "{\n}\n");
    // Neither 0 nor 28 has a name, so both lookups give the fallback. Naming an event with the
    // value 28 would break the second check.
    EXPECT_EQ(m_util.GetString(Events(0)), "MSG_UNKNOWN");
    EXPECT_EQ(m_util.GetString(Events(28)), "MSG_UNKNOWN");
}

TEST_F(JsonMessageUtilTest, ReadsPoorInputIntoDefaultsWithWarnings) {
    struct Case {
        const char* name;
        std::string text;
        Events event;
        std::function<void(const CIPCMessage&)> check;
        // Exact number of lines at warning level, not a minimum.
        int warnings;
        std::string warningPart; // in one of them
    };
    auto none = [](const CIPCMessage&) {};
    // Two missing keys in MSG_SYSTEM_INFO still count as one warning, because the reader reports
    // them in a single line. Unparsable and empty text cost three each: parser, id and event.
    const Case cases[] = {
        {"not JSON", "{\"MessageId\": ", MSG_UNKNOWN, none, 3, "MessageId"},
        {"name in lower case", R"({"MessageId": "msg_sp_login", "SoftphoneName": "x"})", MSG_UNKNOWN,
         [](const CIPCMessage& m) { EXPECT_EQ(m.m_strSoftphoneName, ""); }, 1, "Unhandled Event: MSG_UNKNOWN"},
        {"login without off-hook support",
         R"({"MessageId": "MSG_SP_LOGIN", "SoftphoneName": "a", "SoftphoneBrandName": "b", "SoftphoneVersion": "c", "RedialSupport": "false"})",
         MSG_SP_LOGIN,
         [](const CIPCMessage& m) {
             // A missing off-hook key reads as true, and the gap does not stop the reader from
             // filling the other fields.
             EXPECT_TRUE(m.m_bOffhookSupport);
             EXPECT_FALSE(m.m_bRedialSupport);
             EXPECT_EQ(m.m_strSoftphoneName, "a");
         },
         1, "While parsing key OffhookSupport, exception caught for bad path: "},
        {"mute as word", R"({"MessageId": "MSG_SP_MUTE", "MuteStatus": "true"})", MSG_SP_MUTE,
         [](const CIPCMessage& m) { EXPECT_TRUE(m.m_bMuteStatus); }, 0, ""},
        {"mute as digit with white space", R"({"MessageId": "MSG_SP_MUTE", "MuteStatus": " 1 "})", MSG_SP_MUTE,
         [](const CIPCMessage& m) { EXPECT_TRUE(m.m_bMuteStatus); }, 0, ""},
        {"mute as literal", R"({"MessageId": "MSG_SP_MUTE", "MuteStatus": true})", MSG_SP_MUTE,
         [](const CIPCMessage& m) { EXPECT_TRUE(m.m_bMuteStatus); }, 0, ""},
        {"mute as number", R"({"MessageId": "MSG_SP_MUTE", "MuteStatus": 1})", MSG_SP_MUTE,
         [](const CIPCMessage& m) { EXPECT_TRUE(m.m_bMuteStatus); }, 0, ""},
        {"mute as other word", R"({"MessageId": "MSG_SP_MUTE", "MuteStatus": "yes"})", MSG_SP_MUTE,
         [](const CIPCMessage& m) { EXPECT_FALSE(m.m_bMuteStatus); }, 1,
         "While parsing key MuteStatusException caught for bad data: "},
        {"DND as literal false", R"({"MessageId": "MSG_SP_DNDSTATUS", "DNDStatus": false})", MSG_SP_DNDSTATUS,
         [](const CIPCMessage& m) { EXPECT_FALSE(m.m_bDNDStatus); }, 0, ""},
        {"device event with a friendly name",
         R"({"MessageId": "MSG_HS_AVAILABLE", "HeadsetName": "H", "DeviceInstanceId": "D", "DeviceFriendlyName": "F", "DeviceSerialNo": "S", "HeadsetPath": "P", "PID": "1", "VID": 2})",
         MSG_HS_AVAILABLE,
         [](const CIPCMessage& m) { EXPECT_EQ(m.m_headset, HeadsetInfo("D", "F", "S", "H", "P", "1", "2")); }, 0, ""},
        {"extra members and a repeated key",
         R"({"Extra": {"a": 1}, "MessageId": "MSG_END_CALL", "CallId": "first", "CallId": "second", "More": [1]})",
         MSG_END_CALL, [](const CIPCMessage& m) { EXPECT_EQ(m.m_strCallId, "first"); }, 0, ""},
        {"a number as call id", R"({"MessageId": "MSG_ACTIVE_CALL", "CallId": 17})", MSG_ACTIVE_CALL,
         [](const CIPCMessage& m) { EXPECT_EQ(m.m_strCallId, "17"); }, 0, ""},
        {"two keys missing", R"({"MessageId": "MSG_SYSTEM_INFO"})", MSG_SYSTEM_INFO, none, 1,
         ":While parsing key Version, exception caught for bad path: "},
        {"an empty text", "", MSG_UNKNOWN, none, 3, "Unhandled Event: MSG_UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each row keeps the warnings of earlier rows out of the count.
        SecureLog log;
        CJsonMessageUtil util(log);
        CIPCMessage message = util.JsonStrToMessage(c.text);
        EXPECT_EQ(message.m_event, c.event);
        c.check(message);
        // Every line starts with the empty prefix, so this counts all warnings whatever their
        // text.
        EXPECT_EQ(log.CountPrefix("", LEVEL_WARNING), c.warnings) << log.Dump();
        if (!c.warningPart.empty()) {
            bool found = false;
            // Searches inside the lines and not just at their start, as the expected part may
            // follow the report of another key.
            for (const auto& text : log.Texts()) found = found || text.find(c.warningPart) != std::string::npos;
            EXPECT_TRUE(found) << log.Dump();
        }
    }
}

// Reading goes on after the parser fails: the id is looked up and not found, then the event counts
// as unknown. Each stage leaves one warning, and the result equals a default message.
TEST_F(JsonMessageUtilTest, NotJsonWarnsAboutTheParserTheIdAndTheEvent) {
    CIPCMessage message = m_util.JsonStrToMessage("not json");
    EXPECT_EQ(message, CIPCMessage());
    // Compared by prefix because the parser's own description may follow; the event warning below
    // has to match as a whole line.
    EXPECT_EQ(m_log.CountPrefix("Exception during read_json::", LEVEL_WARNING), 1);
    EXPECT_EQ(m_log.CountPrefix("While parsing key MessageId, exception caught for bad path: ", LEVEL_WARNING), 1);
    EXPECT_EQ(m_log.Count("Unhandled Event: MSG_UNKNOWN", LEVEL_WARNING), 1);
}

} // namespace
} // namespace kolt_sdk::internal::secure_ipc
