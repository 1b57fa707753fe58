// The Avaya client's JSON vocabulary: request texts byte for byte, and the reading of received texts on
// both readers (the strict one, and the second one for texts the first refuses).

#include <gtest/gtest.h>

#include <set>

#include "sdk/adapters/equinox/equinox_json.h"
#include "tests/support/keeping_log.h"

namespace kolt_sdk::equinoxbridge {
namespace {

// The request with its transaction id replaced by "ID", after checking it is a signed 32-bit number.
std::string WithoutId(const std::string& text) {
    const std::string key = "\"transactionId\":\"";
    const size_t start = text.find(key);
    if (start == std::string::npos) return text;
    const size_t end = text.find('"', start + key.size());
    const std::string id = text.substr(start + key.size(), end - start - key.size());
    EXPECT_NO_THROW((void)std::stoi(id)) << id;
    EXPECT_EQ(std::to_string(std::stoi(id)), id);
    return text.substr(0, start + key.size()) + "ID" + text.substr(end);
}

TEST(EquinoxJsonTest, RequestTextsAreCompactSortedAndUseStringFlags) {
    CJsonHelper helper;
    std::string text;
    helper.GetAvayaRegistrationString(text);
    EXPECT_EQ(
        WithoutId(text),
        R"({"vnd.avaya.clientresources.RegisterRequest.v1":{"applicationId":"KOLTCallControl","transactionId":"ID"}})");
    EXPECT_TRUE(helper.GetJsonStringToHoldCall("3", true, text));
    EXPECT_EQ(WithoutId(text),
              R"({"vnd.avaya.clientresources.call.HoldRequest.v1":{"callId":"3","held":"true","transactionId":"ID"}})");
    EXPECT_TRUE(helper.GetJsonStringToHoldCall("3", false, text));
    EXPECT_EQ(
        WithoutId(text),
        R"({"vnd.avaya.clientresources.call.HoldRequest.v1":{"callId":"3","held":"false","transactionId":"ID"}})");
    EXPECT_TRUE(helper.GetJsonStringToMute("7", false, text));
    EXPECT_EQ(
        WithoutId(text),
        R"({"vnd.avaya.clientresources.call.MuteRequest.v1":{"callId":"7","muted":"false","transactionId":"ID"}})");
    EXPECT_TRUE(helper.GetJsonStringToRedial("", text));
    EXPECT_EQ(WithoutId(text),
              R"({"vnd.avaya.clientresources.call.CreateRequest.v1":{"remotePartyNumber":"","transactionId":"ID"}})");
    EXPECT_TRUE(helper.GetJsonStringToAcceptCall("12", text));
    EXPECT_EQ(WithoutId(text),
              R"({"vnd.avaya.clientresources.call.AcceptRequest.v1":{"callId":"12","transactionId":"ID"}})");
    EXPECT_TRUE(helper.GetJsonStringToEndCall("12", text));
    EXPECT_EQ(WithoutId(text),
              R"({"vnd.avaya.clientresources.call.TerminateRequest.v1":{"callId":"12","transactionId":"ID"}})");
    EXPECT_TRUE(helper.GetJsonStringToRejectCall("12", text));
    EXPECT_EQ(WithoutId(text),
              R"({"vnd.avaya.clientresources.call.IgnoreCall.v1":{"callId":"12","transactionId":"ID"}})");
    // Outside text is escaped, never spliced into the structure.
    EXPECT_TRUE(helper.GetJsonStringToRedial("1\"}x", text));
    EXPECT_EQ(
        WithoutId(text),
        R"({"vnd.avaya.clientresources.call.CreateRequest.v1":{"remotePartyNumber":"1\"}x","transactionId":"ID"}})");
}

TEST(EquinoxJsonTest, TransactionIdsNeverRepeatBackToBack) {
    CJsonHelper helper;
    uint32_t last = helper.GetUniqueTransactionID();
    std::set<uint32_t> seen{last};
    for (int i = 0; i < 200; ++i) {
        const uint32_t next = helper.GetUniqueTransactionID();
        EXPECT_NE(next, last);
        seen.insert(next);
        last = next;
    }
    EXPECT_GT(seen.size(), 150u); // drawn at random, not counted up from a fixed start
}

struct ReadCase {
    const char* label;
    std::string text;
    bool result;
    int type;
    int callId = -1;
    int callState = Idle;
    bool muted = false;
    std::string display = "";
    int errorCode = -1;
};

const std::string kUpdate =
    R"({"vnd.avaya.clientresources.call.UpdatedEvent.v1":{"vnd.avaya.clientresources.Call.v1":)";

TEST(EquinoxJsonTest, ReadsTheMessageKindsOnBothReaders) {
    const ReadCase cases[] = {
        {"registration", R"({"vnd.avaya.clientresources.RegisterResponse.v1":{}})", true, RegisterResponse},
        {"disconnect", R"({"vnd.avaya.clientresources.DisconnectRequest.v1":{}})", true, Disconnect},
        {"both keys: registration first",
         R"({"vnd.avaya.clientresources.call.UpdatedEvent.v1":{},"vnd.avaya.clientresources.RegisterResponse.v1":{}})",
         true, RegisterResponse},
        {"alerting", kUpdate + R"({"callId":"3","callState":"alerting"}}})", true, CallUpdate, 3, Alerting},
        {"numeric id", kUpdate + R"({"callId":42,"callState":"established"}}})", true, CallUpdate, 42, Established},
        {"no callId", kUpdate + R"({"callState":"alerting"}}})", false, CallUpdate, -1, Alerting},
        {"id without digits", kUpdate + R"({"callId":"abc","callState":"alerting"}}})", false, CallUpdate},
        {"digits then letters", kUpdate + R"({"callId":"12ab"}}})", true, CallUpdate, 12},
        {"id over int32", kUpdate + R"({"callId":"2147483648"}}})", false, CallUpdate},
        {"far end renegotiating", kUpdate + R"({"callId":"4","callState":"far_end_renegotiating"}}})", false,
         CallUpdate, 4},
        {"muted true", kUpdate + R"({"callId":"1","muted":true}}})", true, CallUpdate, 1, Idle, true},
        {"muted \"true\"", kUpdate + R"({"callId":"1","muted":"true"}}})", true, CallUpdate, 1, Idle, true},
        {"muted 1", kUpdate + R"({"callId":"1","muted":1}}})", true, CallUpdate, 1, Idle, false},
        {"call member not an object", kUpdate + R"("x"}})", false, CallUpdate},
        {"error display only", R"({"vnd.avaya.clientresources.Error.v1":{"displayMessage":"Busy"}})", true, Error, -1,
         Idle, false, "Busy"},
        {"error code", R"({"vnd.avaya.clientresources.Error.v1":{"errorCode":"17"}})", true, Error, -1, Idle, false, "",
         17},
        {"error, second reader only", "{/*c*/\"vnd.avaya.clientresources.Error.v1\":{\"displayMessage\":\"x\"}}", false,
         Error},
        {"update, second reader only", "// note\n" + kUpdate + R"({"callId":"9","callState":"held"}}})", true,
         CallUpdate, 9, Held},
        {"top-level array", R"([{"vnd.avaya.clientresources.RegisterResponse.v1":{}}])", false, None},
        {"unknown key", R"({"other":{}})", false, None},
        {"not JSON", "{oops", false, None},
        {"empty", "", false, None},
    };
    auto log = std::make_shared<kolt_test::KeepingLog>();
    CJsonHelper helper;
    helper.SetLogger(log);
    for (const ReadCase& c : cases) {
        EquinoxMessage message;
        EXPECT_EQ(helper.GetEquinoxMessage(c.text, message), c.result) << c.label;
        EXPECT_EQ(message.messageType, c.type) << c.label;
        EXPECT_EQ(message.callId, c.callId) << c.label;
        EXPECT_EQ(message.callState, c.callState) << c.label;
        EXPECT_EQ(message.isMuted, c.muted) << c.label;
        EXPECT_EQ(message.displayMessage, c.display) << c.label;
        EXPECT_EQ(message.errorCode, c.errorCode) << c.label;
    }
    EXPECT_GE(log->CountPrefix("Parsing failed with exception : "), 4); // array, comments, not JSON
    EXPECT_GE(log->CountPrefix("Parsing failed with exception "), 6);
    EXPECT_GE(log->CountPrefix("Recieved exception : "), 2); // the unknown word, the id out of range
}

TEST(EquinoxJsonTest, CallFieldsAreReadInFull) {
    CJsonHelper helper;
    EquinoxMessage message;
    ASSERT_TRUE(helper.GetEquinoxMessage(
        kUpdate + R"({"callId":"5","callState":"remote alerting","remote":"true","remotePartyName":"Ann",)"
                  R"("remotePartyNumber":"200","extra":[1]}},"more":1})",
        message));
    EXPECT_EQ(message.callState, RemoteAlerting);
    EXPECT_TRUE(message.isRemote);
    EXPECT_EQ(message.remotePartyName, "Ann");
    EXPECT_EQ(message.remotePartyNumber, "200");
    EXPECT_EQ(CallStateMap.size(), 15u);
    EXPECT_EQ(CallStateMap.count(g_strCallFERenegotiating), 0u);
}

} // namespace
} // namespace kolt_sdk::equinoxbridge
