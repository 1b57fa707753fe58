/*
 * Checks how softphone and headset records become JSON text for the UI and how they take a name
 * back from JSON. Records are built from plain values, from a CSoftphoneInfo or from a
 * HeadsetInfo. GetJson fills an object, GetJsonText writes one compact record, and the static
 * GetCombinedJsonText writes an indented object holding one array. Where the layout matters the
 * tests compare exact strings; where only the content does, they read the text back through
 * ParseObject.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "sdk/common/ui_records.h"

namespace {

using kolt_sdk::HeadsetInfo;
using kolt_sdk::sfclassdefs::CSoftphoneInfo;
using UiRecords::UIHeadsetDetails;
using UiRecords::UISoftphonepDetails;

// extract throws when the top level is not an object, which fails the calling test. The returned
// pointer is reference counted, so the object outlives the local parser.
Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

TEST(UiRecordsTest, EmptyListsGiveASingleMemberWithAnEmptyArray) {
    // The old content shows that the output is replaced, not appended to.
    std::string softphones = "left over";
    UISoftphonepDetails::GetCombinedJsonText({}, softphones);
    // A line break follows the opening bracket and another precedes the closing one, so an empty
    // array contains a blank line.
    EXPECT_EQ(softphones, "{\n  \"ConnSP\": [\n\n  ]\n}");
    auto sp = ParseObject(softphones);
    EXPECT_EQ(sp->size(), 1u);
    ASSERT_TRUE(sp->isArray("ConnSP"));
    EXPECT_EQ(sp->getArray("ConnSP")->size(), 0u);

    std::string headsets = "left over";
    UIHeadsetDetails::GetCombinedJsonText({}, headsets);
    auto hs = ParseObject(headsets);
    EXPECT_EQ(hs->size(), 1u);
    ASSERT_TRUE(hs->isArray("ConnHeadsets"));
    EXPECT_EQ(hs->getArray("ConnHeadsets")->size(), 0u);
}

TEST(UiRecordsTest, SingleRecordsAreCompactWithSortedStringMembers) {
    std::string text;
    // The arguments are name, second text, version and vendor, whereas the members come out
    // sorted, with vendor before version. The second text has no member.
    ASSERT_TRUE(UISoftphonepDetails("Zoom", "hidden", "5.1", "Zoom Video").GetJsonText(text));
    EXPECT_EQ(text, R"({"SPName":"Zoom","SPVendor":"Zoom Video","SPVersion":"5.1"})");

    ASSERT_TRUE(UIHeadsetDetails("Evolve 75", false, "hs-1").GetJsonText(text));
    EXPECT_EQ(text, R"({"DeviceInstance":"hs-1","DualSoftphoneSupport":"NO","HSName":"Evolve 75"})");
    // A string, not a JSON boolean.
    EXPECT_TRUE(ParseObject(text)->get("DualSoftphoneSupport").isString());

    ASSERT_TRUE(UIHeadsetDetails("Evolve 75", true, "hs-1").GetJsonText(text));
    EXPECT_EQ(ParseObject(text)->getValue<std::string>("DualSoftphoneSupport"), "YES");
}

TEST(UiRecordsTest, EmptyTextsGiveThreeEmptyStrings) {
    std::string text;
    // The default constructor must give the same as four empty texts: all members present, none
    // left out or null.
    UISoftphonepDetails().GetJsonText(text);
    EXPECT_EQ(text, R"({"SPName":"","SPVendor":"","SPVersion":""})");
    UIHeadsetDetails("", false, "").GetJsonText(text);
    EXPECT_EQ(text, R"({"DeviceInstance":"","DualSoftphoneSupport":"NO","HSName":""})");
}

TEST(UiRecordsTest, CombinedTextKeepsVectorOrderAndIndentsByTwo) {
    std::string text;
    UISoftphonepDetails::GetCombinedJsonText({UISoftphonepDetails("Zoom", "", "5.1", "Zoom Video")}, text);
    // Each level adds two spaces: the array's member stands at two, its elements at four and their
    // members at six.
    EXPECT_EQ(text, "{\n"
                    "  \"ConnSP\": [\n"
                    "    {\n"
                    "      \"SPName\": \"Zoom\",\n"
                    "      \"SPVendor\": \"Zoom Video\",\n"
                    "      \"SPVersion\": \"5.1\"\n"
                    "    }\n"
                    "  ]\n"
                    "}");

    // Both the names and the instances run backwards, so sorting by either would swap the two
    // records and be noticed.
    std::vector<UIHeadsetDetails> headsets = {UIHeadsetDetails("b", true, "2"), UIHeadsetDetails("a", false, "1")};
    UIHeadsetDetails::GetCombinedJsonText(headsets, text);
    auto array = ParseObject(text)->getArray("ConnHeadsets");
    ASSERT_EQ(array->size(), 2u);
    EXPECT_EQ(array->getObject(0)->getValue<std::string>("HSName"), "b");
    EXPECT_EQ(array->getObject(0)->getValue<std::string>("DualSoftphoneSupport"), "YES");
    EXPECT_EQ(array->getObject(1)->getValue<std::string>("HSName"), "a");
    EXPECT_EQ(array->getObject(1)->getValue<std::string>("DeviceInstance"), "1");
}

TEST(UiRecordsTest, SpecialCharactersAreEscapedAndReadBack) {
    // The bell comes last because a \x escape takes in every hex digit that follows it. JSON has
    // no short escape for this character, unlike the tab and the newline.
    const std::string name = "quote\" backslash\\ tab\t newline\n bell\x07";
    std::string compact;
    UISoftphonepDetails(name, "", "", "").GetJsonText(compact);
    // Compact text has no line breaks of its own, so one found here could only be an unescaped
    // character of the name.
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(ParseObject(compact)->getValue<std::string>("SPName"), name);

    std::string combined;
    UIHeadsetDetails::GetCombinedJsonText({UIHeadsetDetails(name, true, name)}, combined);
    auto record = ParseObject(combined)->getArray("ConnHeadsets")->getObject(0);
    EXPECT_EQ(record->getValue<std::string>("HSName"), name);
    EXPECT_EQ(record->getValue<std::string>("DeviceInstance"), name);
}

TEST(UiRecordsTest, SoftphoneRecordFromHubInformation) {
    auto info = std::make_shared<CSoftphoneInfo>();
    // The colons at the end must survive, as the name is passed on unchanged.
    info->name = "Softphone::";
    // Both hidden fields contain MARKER, so one search per text covers the two of them.
    info->secondText = "SECOND-TEXT-MARKER";
    info->version = "2.0";
    info->genericIdentity = "IDENTITY-MARKER";
    info->vendor = "Vendor";
    UISoftphonepDetails record(info);
    EXPECT_EQ(record.GetName(), "Softphone::");
    EXPECT_EQ(record.GetSecondText(), "SECOND-TEXT-MARKER");
    EXPECT_EQ(record.GetVersion(), "2.0");
    EXPECT_EQ(record.GetVendor(), "Vendor");

    // The second text and the generic identity never reach JSON.
    std::string single, combined;
    record.GetJsonText(single);
    UISoftphonepDetails::GetCombinedJsonText({record}, combined);
    for (const std::string& text : {single, combined}) {
        EXPECT_EQ(text.find("MARKER"), std::string::npos) << text;
    }
    EXPECT_EQ(single, R"({"SPName":"Softphone::","SPVendor":"Vendor","SPVersion":"2.0"})");

    // A null source is accepted and gives a record with empty texts.
    UISoftphonepDetails empty(std::shared_ptr<CSoftphoneInfo>{});
    EXPECT_EQ(empty.GetName(), "");
    EXPECT_EQ(empty.GetSecondText(), "");
    EXPECT_EQ(empty.GetVersion(), "");
    EXPECT_EQ(empty.GetVendor(), "");
}

TEST(UiRecordsTest, HeadsetRecordFromHeadsetInfo) {
    HeadsetInfo headset;
    headset.name = "Evolve";
    // The device path is filled in although the JSON has no member for it; the exact comparison
    // below would reveal it.
    headset.devicePath = "VID_1395&PID_001";
    headset.deviceInstance = "inst-7";
    headset.dualSoftphoneSupport = true;
    std::string text;
    UIHeadsetDetails(headset).GetJsonText(text);
    EXPECT_EQ(text, R"({"DeviceInstance":"inst-7","DualSoftphoneSupport":"YES","HSName":"Evolve"})");
}

TEST(UiRecordsTest, GetJsonSetsItsMembersAndLeavesOthers) {
    Poco::JSON::Object object;
    object.set("SPName", "old");
    object.set("Other", 5);
    UISoftphonepDetails("new", "", "1", "V").GetJson(object);
    // SPName is overwritten, Other is kept, and SPVersion and SPVendor are added: 2 + 2 = 4
    // members.
    EXPECT_EQ(object.size(), 4u);
    EXPECT_EQ(object.getValue<std::string>("SPName"), "new");
    EXPECT_EQ(object.getValue<int>("Other"), 5);

    Poco::JSON::Object headset;
    headset.set("Keep", "me");
    UIHeadsetDetails("h", true, "i").GetJson(headset);
    // One member kept and three added.
    EXPECT_EQ(headset.size(), 4u);
    EXPECT_EQ(headset.getValue<std::string>("Keep"), "me");
}

TEST(UiRecordsTest, ParseReadsOnlyTheName) {
    UISoftphonepDetails softphone("before", "second", "1.0", "V");
    // Without a name Parse returns false, and the version and vendor that are present are not
    // taken either.
    EXPECT_FALSE(softphone.Parse(ParseObject(R"({"SPVersion":"9","SPVendor":"X"})")));
    EXPECT_EQ(softphone.GetName(), "before");
    EXPECT_EQ(softphone.GetVersion(), "1.0");

    EXPECT_TRUE(softphone.Parse(ParseObject(R"({"SPName":"Teams","SPVersion":"9","SPVendor":"X"})")));
    // Only the name moves; the text's version and vendor lose to the values the record already
    // had.
    EXPECT_EQ(softphone.GetName(), "Teams");
    EXPECT_EQ(softphone.GetSecondText(), "second");
    EXPECT_EQ(softphone.GetVersion(), "1.0");
    EXPECT_EQ(softphone.GetVendor(), "V");

    // Numbers convert to their text.
    EXPECT_TRUE(softphone.Parse(ParseObject(R"({"SPName":42})")));
    EXPECT_EQ(softphone.GetName(), "42");

    UIHeadsetDetails headset("before", true, "i");
    // Each record type looks for its own key, so a softphone's SPName does not name a headset.
    EXPECT_FALSE(headset.Parse(ParseObject(R"({"SPName":"x"})")));
    EXPECT_EQ(headset.GetName(), "before");
    EXPECT_TRUE(headset.Parse(ParseObject(R"({"HSName":"Evolve","DeviceInstance":"other"})")));
    EXPECT_EQ(headset.GetName(), "Evolve");
    EXPECT_EQ(headset.GetDeviceInstance(), "i");
    EXPECT_TRUE(headset.GetDualSoftphoneSupport());
}

// Three outcomes must stay apart: a missing name returns false, a null object throws
// NullPointerException, and a name that is JSON null throws a Poco::Exception. The old name
// survives in each case, so a caller that catches can go on using the record.
TEST(UiRecordsTest, ParseFailuresThrowAndChangeNothing) {
    UISoftphonepDetails softphone("before", "", "", "");
    EXPECT_THROW(softphone.Parse(Poco::SharedPtr<Poco::JSON::Object>()), Poco::NullPointerException);
    EXPECT_EQ(softphone.GetName(), "before");
    // A JSON null has no text.
    EXPECT_THROW(softphone.Parse(ParseObject(R"({"SPName":null})")), Poco::Exception);
    EXPECT_EQ(softphone.GetName(), "before");

    UIHeadsetDetails headset("before", false, "");
    EXPECT_THROW(headset.Parse(Poco::SharedPtr<Poco::JSON::Object>()), Poco::NullPointerException);
    EXPECT_EQ(headset.GetName(), "before");
}

} // namespace
