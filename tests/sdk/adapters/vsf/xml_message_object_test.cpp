// The VSF document model: what a received document yields and what a written one looks like.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "sdk/adapters/vsf/vsf_protocol.h"
#include "sdk/adapters/vsf/xml_message_object.h"

namespace {

using kolt_sdk::vsfbridge::GetXMLMessageType;
using kolt_sdk::vsfbridge::ReturnCode;
using kolt_sdk::vsfbridge::internal::CXMLMessageObject;
using kolt_sdk::vsfbridge::internal::LeadingInteger;
namespace vsf = kolt_sdk::vsfbridge;

// Serves as input for the parse tests and as the exact start of the expected output, down to the
// space before "?>" and the closing newline, so a change here shifts both sides.
const std::string kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
// Starts with a space so that it can follow the root's name directly. Document() leaves these
// attributes out; they are part of what the writer is expected to produce.
const std::string kRootAttributes = " xmlns:xsi=\"https://www.w3.org/2001/XMLSchema-instance\""
                                    " xmlns:xsd=\"https://www.w3.org/2001/XMLSchema\"";

// The body goes in as it stands, without escaping, so a case can pass entities or nested elements
// itself. The root is pasted into both the opening and the closing tag and must therefore be a
// bare name without attributes.
std::string Document(const std::string& root, const std::string& body) {
    return kUtf8Declaration + "<" + root + ">" + body + "</" + root + ">";
}

// Filled by position, so the order of the fields matters and trailing ones may be left off. The
// three numeric parts need an explicit "0" in each case, because an unset number reads as "0",
// while unset text parts read as "" like the defaults here.
struct ParseCase {
    const char* title;
    std::string text;
    std::string name{}, reqId{}, sfId{}, confId{}, callId{}, callerName{}, headsetPath{};
    bool redial = false, presenting = false, dnd = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ParseCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.title;
}

class VsfMessageParseTest : public ::testing::TestWithParam<ParseCase> {};

// Each case parses into a fresh message, so an expected "0" or "" shows the value of a part that
// was not set. The checks are EXPECT, so one wrong part does not hide the others.
TEST_P(VsfMessageParseTest, ReadsThePartsAsAReceiverSeesThem) {
    const ParseCase& c = GetParam();
    CXMLMessageObject message;
    message.ParseMessage(c.text.c_str());
    EXPECT_EQ(message.GetMessgeName(), c.name);
    EXPECT_EQ(message.GetReqID(), c.reqId);
    EXPECT_EQ(message.GetSoftPhoneID(), c.sfId);
    EXPECT_EQ(message.GetConfCallID(), c.confId);
    EXPECT_EQ(message.GetCallID(), c.callId);
    EXPECT_EQ(message.GetCallerName(), c.callerName);
    EXPECT_EQ(message.GetHeadsetPath(), c.headsetPath);
    EXPECT_EQ(message.IsRedialSupported(), c.redial);
    EXPECT_EQ(message.GetPresentingStatus(), c.presenting);
    EXPECT_EQ(message.GetDNDStatus(), c.dnd);
}

// The titles become test names, so they must be unique and hold only letters, digits and
// underscores. Numeric parts go through the leading integer: " 12ab" gives "12" and "x9" gives
// "0". Flags are compared as whole strings instead: "1" sets the presenting status, but "01" does
// not, although both are the number one.
INSTANTIATE_TEST_SUITE_P(
    Cases, VsfMessageParseTest,
    ::testing::Values(
        ParseCase{"IdsAndMissingNumbers", Document("ReqCallEnded", "<ReqID>7</ReqID><CallID>abc</CallID>"),
                  "ReqCallEnded", "7", "0", "0", "abc"},
        ParseCase{"MinusOneLeavesPartsUnset", Document("ReqCallEnded", "<ReqID>-1</ReqID><CallID>-1</CallID>"),
                  "ReqCallEnded", "0", "0", "0", ""},
        ParseCase{"TextIsCondensed", Document("ReqIncomingCall", "<CallID> 4  2 </CallID>"), "ReqIncomingCall", "0",
                  "0", "0", "4 2"},
        ParseCase{"FirstOfTwoCounts", Document("ReqIncomingCall", "<CallID>first</CallID><CallID>second</CallID>"),
                  "ReqIncomingCall", "0", "0", "0", "first"},
        ParseCase{"NumberWithTrailingText", Document("ReqCallHeld", "<ReqID> 12ab</ReqID><SFID>x9</SFID>"),
                  "ReqCallHeld", "12", "0", "0", ""},
        ParseCase{"FlagsExactYes",
                  Document("ReqEstablishConnection",
                           "<RedialSupport>Yes</RedialSupport><PresentingStatus>1</PresentingStatus>"
                           "<DNDStatus>1</DNDStatus>"),
                  "ReqEstablishConnection", "0", "0", "0", "", "", "", true, true, true},
        ParseCase{"FlagsOtherSpellings",
                  Document("ReqEstablishConnection",
                           "<RedialSupport>yes</RedialSupport><PresentingStatus>01</PresentingStatus>"
                           "<DNDStatus>true</DNDStatus>"),
                  "ReqEstablishConnection", "0", "0", "0", ""},
        ParseCase{"LongerThanYes", Document("ReqEstablishConnection", "<RedialSupport>Yess</RedialSupport>"),
                  "ReqEstablishConnection", "0", "0", "0", ""},
        ParseCase{"DeclarationOnly", kUtf8Declaration, "", "0", "0", "0", ""},
        ParseCase{"ByteOrderMarkFirst",
                  "\xEF\xBB\xBF" + Document("ReqIncomingCall", "<CallID>c1</CallID><CallerName>Ann</CallerName>"),
                  "ReqIncomingCall", "0", "0", "0", "c1", "Ann"},
        ParseCase{"EntitiesAreDecoded", Document("ReqActiveDeviceChanged", "<HeadsetPath>a&amp;b&lt;c</HeadsetPath>"),
                  "ReqActiveDeviceChanged", "0", "0", "0", "", "", "a&b<c"},
        ParseCase{"CutOffDocumentKeepsWhatArrived", kUtf8Declaration + "<ReqCallEnded><ReqID>3</ReqID><CallID>ab",
                  "ReqCallEnded", "3", "0", "0", "ab"},
        // A number beyond int is no number.
        ParseCase{"NumberBeyondIntReadsZero", Document("ReqCallEnded", "<ReqID>99999999999</ReqID><ConfID>5</ConfID>"),
                  "ReqCallEnded", "0", "0", "5", ""},
        // A missing element is absent, not the root's own text.
        ParseCase{"RootTextIsNoPart", Document("ReqCallEnded", "42<CallID>c</CallID>"), "ReqCallEnded", "0", "0", "0",
                  "c"},
        ParseCase{"RootTextAloneIsNoPart", Document("ReqIncomingCall", "stray"), "ReqIncomingCall", "0", "0", "0", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.title); });

// Uses one message for four parses. The first fills it; the declaration alone, plain text and a
// null pointer hold no element, so the values from the first must survive all three.
TEST(VsfMessageTest, TextWithoutElementChangesNoPart) {
    CXMLMessageObject message;
    message.ParseMessage(Document("ReqIncomingCall", "<CallID>c1</CallID><ReqID>4</ReqID>").c_str());
    message.ParseMessage(kUtf8Declaration.c_str());
    message.ParseMessage("not xml at all");
    message.ParseMessage(nullptr);
    EXPECT_EQ(message.GetMessgeName(), "ReqIncomingCall");
    EXPECT_EQ(message.GetCallID(), "c1");
    EXPECT_EQ(message.GetReqID(), "4");
}

// Leading whitespace and one sign are accepted, then digits up to the first other character. A
// sign must touch its digits, so "- 3" gives 0. Out of range also gives 0 and is not clamped:
// 2147483647 is kept, 2147483648 becomes 0.
TEST(VsfMessageTest, LeadingIntegerFollowsTheCConversionWithinInt) {
    struct Case {
        const char* text;
        int number;
    };
    // The 21-digit case is too large even for 64 bits. It equals ten times 2^64 - 1, so arithmetic
    // that wrapped would end at -10 instead of the expected 0.
    for (const Case& c : {Case{"7", 7}, Case{"  -12x", -12}, Case{"+5", 5}, Case{"abc", 0}, Case{"", 0}, Case{"- 3", 0},
                          Case{"2147483647", INT_MAX}, Case{"-2147483648", INT_MIN}, Case{"2147483648", 0},
                          Case{"-2147483649", 0}, Case{"184467440737095516150", 0}, Case{"\t\n 9", 9}})
        EXPECT_EQ(LeadingInteger(c.text), c.number) << c.text;
}

TEST(VsfMessageTest, ReplyWithOnlyAReturnCodeIsFourLines) {
    CXMLMessageObject message;
    message.SetMessageName("AckCallEnded");
    message.SetReturnCode(vsf::RC_SUCCESS);
    // The string starts with content to show that writing replaces it; an appending writer would
    // leave "left over" in front of the declaration.
    std::string text = "left over";
    ASSERT_TRUE(message.GetXmlMessageString(text));
    EXPECT_EQ(text, kUtf8Declaration + "<AckCallEnded" + kRootAttributes + ">\n" + "    <ReturnCode>0</ReturnCode>\n" +
                        "</AckCallEnded>\n");
}

// With no part set, the root closes itself with " />" instead of an opening and closing pair, and
// the line still ends in a newline.
TEST(VsfMessageTest, RootWithoutPartsIsOneEmptyElement) {
    CXMLMessageObject message;
    message.SetMessageName("EvtGetSFMuteStatus");
    std::string text;
    ASSERT_TRUE(message.GetXmlMessageString(text));
    EXPECT_EQ(text, kUtf8Declaration + "<EvtGetSFMuteStatus" + kRootAttributes + " />\n");
}

// The comparison covers the whole document, so a part in the wrong place, an unescaped character
// or an extra element fails it.
TEST(VsfMessageTest, PartsAreWrittenInTheFixedOrderAndEscaped) {
    CXMLMessageObject message;
    message.SetMessageName("AckSystemInformation");
    // Set in another order than they are written.
    message.SetFileVersion("3.1.0.7");
    message.SetProductVersion("3.1");
    message.SetProductName("Service <&>");
    message.SetReturnCode(vsf::RC_SUCCESS);
    // Stored by its leading integer, hence 12 in the expected SFID line. The request id below
    // shows that negative numbers are written too; -1 is the one that unsets a part.
    message.SetSoftPhoneId("12ab");
    message.SetRequestId("-7");
    // Neither this brand name nor the presence state set next has a line in the expected document,
    // although both are set.
    message.SetVendorSFBrandName("never written");
    message.SetPresenceState("Busy");
    std::string text;
    ASSERT_TRUE(message.GetXmlMessageString(text));
    EXPECT_EQ(text, kUtf8Declaration + "<AckSystemInformation" + kRootAttributes + ">\n" +
                        "    <ReqID>-7</ReqID>\n"
                        "    <SFID>12</SFID>\n"
                        "    <ReturnCode>0</ReturnCode>\n"
                        "    <ProductName>Service &lt;&amp;&gt;</ProductName>\n"
                        "    <ProductVersion>3.1</ProductVersion>\n"
                        "    <FileVersion>3.1.0.7</FileVersion>\n"
                        "</AckSystemInformation>\n");
}

// Whether a part is written and what its getter returns are separate things: after unsetting, the
// element is gone from the document while the getters still give the earlier call id and return
// code.
TEST(VsfMessageTest, UnsettingDropsTheElementButKeepsTheValue) {
    CXMLMessageObject message;
    message.SetMessageName("AckCallEnded");
    message.SetReturnCode(vsf::RC_SUCCESS);
    message.SetCallID("9");
    // No leading digits, so the number is 0, and it is written as <SFID>0</SFID>. Zero counts as a
    // set value here.
    message.SetSoftPhoneId("ab");
    std::string text;
    ASSERT_TRUE(message.GetXmlMessageString(text));
    EXPECT_NE(text.find("<ReturnCode>0</ReturnCode>"), std::string::npos);
    EXPECT_NE(text.find("<CallID>9</CallID>"), std::string::npos);
    EXPECT_NE(text.find("<SFID>0</SFID>"), std::string::npos);

    // The enum needs a cast to take -1, the value that unsets the return code. The call id is
    // unset by empty text and the softphone id by "-1", which leaves no part and so the
    // self-closed root below.
    message.SetReturnCode(static_cast<ReturnCode>(-1));
    message.SetCallID("");
    message.SetSoftPhoneId("-1");
    ASSERT_TRUE(message.GetXmlMessageString(text));
    EXPECT_EQ(text, kUtf8Declaration + "<AckCallEnded" + kRootAttributes + " />\n");
    EXPECT_EQ(message.GetCallID(), "9");
    EXPECT_EQ(message.GetReturnCode(), vsf::RC_SUCCESS);

    // "-1" must not be stored as text for the call id either; the getter still returns "9".
    message.SetCallID("-1");
    EXPECT_EQ(message.GetCallID(), "9");
}

// A parsed name is readable but does not count as the name to write under, so writing fails until
// SetMessageName is called, and the failure leaves the output string alone. The parsed parts do
// carry over: request id 7 appears in the reply.
TEST(VsfMessageTest, ParsedMessageNeedsANameToBeWritten) {
    CXMLMessageObject message;
    message.ParseMessage(Document("ReqCallEnded", "<ReqID>7</ReqID>").c_str());
    std::string text = "untouched";
    EXPECT_FALSE(message.GetXmlMessageString(text));
    EXPECT_EQ(text, "untouched");
    message.SetMessageName("AckCallEnded");
    ASSERT_TRUE(message.GetXmlMessageString(text));
    EXPECT_NE(text.find("<ReqID>7</ReqID>"), std::string::npos);
}

// Ampersand, quotes and backslash must survive escaping and decoding. The call id has a single
// inner space on purpose: parsing condenses whitespace, so two spaces would come back as one. The
// parser also meets the root's namespace attributes here, which Document() does not add.
TEST(VsfMessageTest, WrittenDocumentReadsBack) {
    CXMLMessageObject written;
    written.SetMessageName("ReqActiveDeviceChanged");
    written.SetRequestId("41");
    written.SetHSStatus("1");
    written.SetHeadsetPath("USB\\VID_1395&PID_0024 \"x\"");
    written.SetCallID("c 1");
    std::string text;
    ASSERT_TRUE(written.GetXmlMessageString(text));
    CXMLMessageObject read;
    read.ParseMessage(text.c_str());
    EXPECT_EQ(read.GetMessgeName(), "ReqActiveDeviceChanged");
    EXPECT_EQ(read.GetReqID(), "41");
    EXPECT_EQ(read.GetHSStatus(), "1");
    EXPECT_EQ(read.GetHeadsetPath(), "USB\\VID_1395&PID_0024 \"x\"");
    EXPECT_EQ(read.GetCallID(), "c 1");
}

// The match is exact: other letter case or a trailing space makes a name unknown. So do the Ack
// and Evt names listed here, while RespRedialLastUser is recognised although it does not start
// with Req.
TEST(VsfProtocolTest, MessageNamesMapToTheirKinds) {
    struct Case {
        const char* name;
        vsf::XMLMessageType kind;
    };
    for (const Case& c : {Case{"ReqEstablishConnection", vsf::XML_MESSAGE_TYPE_CONNECTION},
                          Case{"ReqTerminateConnection", vsf::XML_MESSAGE_TYPE_CONNECTION},
                          Case{"ReqSFLoggedOut", vsf::XML_MESSAGE_TYPE_CONNECTION},
                          Case{"ReqFirstIncomingCall", vsf::XML_MESSAGE_TYPE_CALL_EVENT},
                          Case{"ReqDNDIncomingCallAccepted", vsf::XML_MESSAGE_TYPE_CALL_EVENT},
                          Case{"ReqHeldConfCallResumed", vsf::XML_MESSAGE_TYPE_CALL_EVENT},
                          Case{"RespRedialLastUser", vsf::XML_MESSAGE_TYPE_HEADSET_EVENT},
                          Case{"ReqUnmuteHeadset", vsf::XML_MESSAGE_TYPE_HEADSET_EVENT},
                          Case{"ReqDisableLogging", vsf::XML_MESSAGE_TYPE_LOGGING},
                          Case{"ReqActiveDeviceChanged", vsf::XML_MESSAGE_TYPE_ACTIVE_DEVICE},
                          Case{"ReqSetPresence", vsf::XML_MESSAGE_TYPE_PRESENCE},
                          Case{"ReqSystemInformation", vsf::XML_MESSAGE_TYPE_SYSTEM_INFORMATION},
                          Case{"ReqPresentingStatus", vsf::XML_MESSAGE_TYPE_PRESENTING_STATUS},
                          Case{"ReqIMNotification", vsf::XML_MESSAGE_TYPE_IM_NOTIFICATION},
                          Case{"ReqDNDStatus", vsf::XML_MESSAGE_TYPE_DND_STATUS},
                          Case{"", vsf::XML_MESSAGE_TYPE_UNKNOWN},
                          Case{"reqcallended", vsf::XML_MESSAGE_TYPE_UNKNOWN},
                          Case{"ReqCallEnded ", vsf::XML_MESSAGE_TYPE_UNKNOWN},
                          Case{"AckCallEnded", vsf::XML_MESSAGE_TYPE_UNKNOWN},
                          Case{"EvtOffHook", vsf::XML_MESSAGE_TYPE_UNKNOWN}})
        EXPECT_EQ(GetXMLMessageType(c.name), c.kind) << c.name;
}

// Uses the protocol's own constants instead of literals, so a constant whose spelling no longer
// matches the lookup is caught. The list is kept by hand; a new call request is covered only once
// it is added here.
TEST(VsfProtocolTest, EveryCallRequestIsACallEvent) {
    for (const char* name :
         {vsf::REQ_XML_MESSAGE_INCOMING_CALL, vsf::REQ_XML_MESSAGE_FIRST_INCOMING_CALL, vsf::REQ_XML_MESSAGE_OUT_CALL,
          vsf::REQ_XML_MESSAGE_IN_CALL_ACCEPTED, vsf::REQ_XML_MESSAGE_IN_CALL_REJECTED,
          vsf::REQ_XML_MESSAGE_OUT_CALL_ACCEPTED, vsf::REQ_XML_MESSAGE_OUT_CALL_REJECTED,
          vsf::REQ_XML_MESSAGE_CALL_ENDED, vsf::REQ_XML_MESSAGE_CALL_FAILED, vsf::REQ_XML_MESSAGE_CALL_HELD,
          vsf::REQ_XML_MESSAGE_CALL_RESUMED, vsf::REQ_XML_MESSAGE_CONF_CALL_START, vsf::REQ_XML_MESSAGE_CONF_CALL_END,
          vsf::REQ_XML_MESSAGE_CONF_CALL_HELD, vsf::REQ_XML_MESSAGE_CONF_CALL_RESUMED,
          vsf::REQ_XML_MESSAGE_IN_DND_CALL_ACCEPTED})
        EXPECT_EQ(GetXMLMessageType(name), vsf::XML_MESSAGE_TYPE_CALL_EVENT) << name;
}

} // namespace
