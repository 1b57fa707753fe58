/*
 * Checks the settings converter in both directions. GetWVConfigFromKoltSdk writes a record as flat
 * JSON, and ConvertWVConfigToKoltSdk reads such JSON into an existing record and gives a status
 * word for each member it handled. The tests start from DefaultRecord, move the fields of interest
 * away from their defaults and look at what an import resets, replaces or leaves. Imports work in
 * place, so a second one in the same test builds on the first. The free functions for colours,
 * validation and JSON reading are then tested on their own.
 */
#include "sdk/orchestrator/bl_config_converter.h"

#include "tests/sdk/orchestrator/settings_test_support.h"

#include <gtest/gtest.h>

namespace kolt_sdk::orchestrator {
namespace {

using logmanager::LOG_WARNING;
using settings_test::RecordingLog;

// Returned by value, so a test can alter its record without touching the shared defaults. The
// ringtone, volume, ringing pattern, brightness and priority set here are also the values an
// import falls back to.
BLConfigValues DefaultRecord() {
    BLConfigValues values;
    values.callStateConfigs = BL_DEFAULT_CALLSTATE_CONFIGS;
    values.presenceConfigs = BL_DEFAULT_PRESENCE_CONFIGS;
    values.ringingVolume = "Medium";
    values.ringingPattern = "Play On Repeat";
    values.ringtone = "Ringtone 1";
    values.ledColor = "Softphone Integration";
    values.ledBrightness = "High";
    values.prioritizeIMOverCallStates = "IMNotification";
    return values;
}

class ConverterTest : public ::testing::Test {
protected:
    // Must stay above the converter: members are initialised in the order of declaration, and the
    // converter is built from this pointer.
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    CBLConfigConverter converter{log};
};

TEST_F(ConverterTest, ExportOfTheDefaultRecord) {
    // The comparison covers order and indentation too. Colours with a name are written by name and
    // others as decimal triples, such as 255,0,255 for Presenting. The record keeps a pattern for
    // each state, but the export has a single LEDPattern.
    EXPECT_EQ(converter.GetWVConfigFromKoltSdk(DefaultRecord()), R"({
    "CallOnCall": "Red",
    "IMNotification": "Blue",
    "InaCall": "Red",
    "IncomingCall": "Red",
    "OutgoingCall": "Red",
    "Presenting": "255,0,255",
    "Available": "Green",
    "Away": "Yellow",
    "Busy": "Red",
    "DoNotDisturb": "Red",
    "Offline": "0,0,0",
    "Ringtone": "Ringtone 1",
    "RingingVolume": "Medium",
    "RingingPattern": "Play On Repeat",
    "LEDBrightness": "High",
    "PrioritizeIMOverCallStates": "IMNotification",
    "LEDColor": "Softphone Integration",
    "LEDPattern": "Long Flash"
}
)");
}

TEST_F(ConverterTest, ColourOfOneCallStateResetsEveryCallStatePattern) {
    BLConfigValues values = DefaultRecord();
    // All patterns are moved away from their defaults, while the input names one state only.
    // Equality with the whole default map then shows that the states not named were reset as well.
    for (auto& [name, state] : values.callStateConfigs) state.ledPattern = "Off";
    std::string status;
    ASSERT_TRUE(converter.ConvertWVConfigToKoltSdk(R"({"IncomingCall": "Red"})", values, status));
    EXPECT_EQ(status, "{\n    \"IncomingCall\": \"SUCCESS\"\n}\n");
    EXPECT_EQ(values.callStateConfigs, BL_DEFAULT_CALLSTATE_CONFIGS);
}

TEST_F(ConverterTest, LedPatternReachesAllButInaCallAndPresenting) {
    BLConfigValues values = DefaultRecord();
    // An accepted LEDPattern skips this state, so the Off set here must still be there after the
    // import.
    values.callStateConfigs["InaCall"].ledPattern = "Off";
    std::string status;
    ASSERT_TRUE(converter.ConvertWVConfigToKoltSdk(R"({"LEDPattern": "Pulse"})", values, status));
    EXPECT_EQ(status, "{\n    \"LEDPattern\": \"SUCCESS\"\n}\n");
    for (const auto& name : {"CallOnCall", "IMNotification", "IncomingCall", "OutgoingCall"})
        EXPECT_EQ(values.callStateConfigs[name].ledPattern, "Pulse") << name;
    EXPECT_EQ(values.callStateConfigs["InaCall"].ledPattern, "Off");
    EXPECT_EQ(values.callStateConfigs["Presenting"].ledPattern, "On");

    ASSERT_TRUE(converter.ConvertWVConfigToKoltSdk(R"({"LEDPattern": "Blink"})", values, status));
    EXPECT_EQ(status, "{\n    \"LEDPattern\": \"FAILURE\"\n}\n");
    // A refused pattern acts more widely than an accepted one: the whole map returns to its
    // defaults, including InaCall, which the Pulse import had left at Off.
    EXPECT_EQ(values.callStateConfigs, BL_DEFAULT_CALLSTATE_CONFIGS);
}

// One import of a colour: the text given, the hex value then stored, the status word, and what the
// next export writes for it.
struct ColourImport {
    std::string wvColour;
    std::string stored;
    std::string word;
    std::string exported;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ColourImport. Without it a failing case would be shown as raw bytes.
void PrintTo(const ColourImport& c, std::ostream* os) {
    *os << '"' << c.wvColour << '"';
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one from ConverterTest.
class BusyColourTest : public ConverterTest, public ::testing::WithParamInterface<ColourImport> {};

TEST_P(BusyColourTest, ImportAndExportAgain) {
    const auto& c = GetParam();
    BLConfigValues values = DefaultRecord();
    // This colour is neither the default nor an expected result, so an import that left the field
    // alone would fail in every case.
    values.presenceConfigs["Busy"].ledColor = "#123456";
    std::string status;
    ASSERT_TRUE(converter.ConvertWVConfigToKoltSdk(R"({"Busy": ")" + c.wvColour + "\"}", values, status));
    EXPECT_EQ(status, "{\n    \"Busy\": \"" + c.word + "\"\n}\n");
    EXPECT_EQ(values.presenceConfigs["Busy"].ledColor, c.stored);
    EXPECT_EQ(values.presenceConfigs["Busy"].ledPattern, "On");

    boost::property_tree::ptree exported;
    ASSERT_TRUE(GetConfigJsonPtree(exported, converter.GetWVConfigFromKoltSdk(values)));
    EXPECT_EQ(exported.get<std::string>("Busy"), c.exported);
}

// The letter case of the stored hex matters: a triple gives lower-case #ff0000 and is exported as
// a triple again, while Red gives #FF0000 and returns as a name. Refused input, such as red,
// 256,0,0 or a hex code, stores the default #FF0000 and reports FAILURE. Empty text stores the
// same default but counts as SUCCESS.
INSTANTIATE_TEST_SUITE_P(Colours, BusyColourTest,
                         ::testing::Values(ColourImport{"255,0,0", "#ff0000", "SUCCESS", "255,0,0"},
                                           ColourImport{"Red", "#FF0000", "SUCCESS", "Red"},
                                           ColourImport{"Off", "#ffff38c8", "SUCCESS", "Off"},
                                           ColourImport{"Purple", "#A020F0", "SUCCESS", "Purple"},
                                           ColourImport{" 10, 20, 30", "#0a141e", "SUCCESS", "10,20,30"},
                                           ColourImport{"red", "#FF0000", "FAILURE", "Red"},
                                           ColourImport{"256,0,0", "#FF0000", "FAILURE", "Red"},
                                           ColourImport{"#00FF00", "#FF0000", "FAILURE", "Red"},
                                           ColourImport{"", "#FF0000", "SUCCESS", "Red"}));

TEST_F(ConverterTest, SingleSettingsTakeTheirDefaultsWhenEmptyOrUnacceptable) {
    // These fields start away from their defaults, so that a fallback can be told from a field
    // left untouched.
    BLConfigValues values = DefaultRecord();
    values.ringtone = "Ringtone 3";
    values.ringingVolume = "Low";
    values.ledBrightness = "Low";
    values.prioritizeIMOverCallStates = "InaCall";
    values.ringingPattern = "Play Once";
    std::string status;
    // An empty brightness asks for the default and succeeds. The volume fails on letter case
    // alone, and Busy fails because it is a presence, not a call state.
    ASSERT_TRUE(converter.ConvertWVConfigToKoltSdk(
        R"({"PrioritizeIMOverCallStates": "Busy", "LEDBrightness": "", "RingingPattern": "Play Twice",
            "RingingVolume": "medium", "LEDColor": "Green", "Ringtone": "Ringtone 4", "Unknown": "x"})",
        values, status));
    // Handling order, not input order; unknown members get no entry.
    EXPECT_EQ(status, R"({
    "Ringtone": "FAILURE",
    "LEDColor": "SUCCESS",
    "RingingVolume": "FAILURE",
    "RingingPattern": "FAILURE",
    "LEDBrightness": "SUCCESS",
    "PrioritizeIMOverCallStates": "FAILURE"
}
)");
    EXPECT_EQ(values.ringtone, "Ringtone 1");
    // A colour name is stored as its hex value, whereas Softphone Integration, imported below, is
    // kept as text.
    EXPECT_EQ(values.ledColor, "#00FF00");
    EXPECT_EQ(values.ringingVolume, "Medium");
    EXPECT_EQ(values.ringingPattern, "Play On Repeat");
    EXPECT_EQ(values.ledBrightness, "High");
    EXPECT_EQ(values.prioritizeIMOverCallStates, "IMNotification");

    // Ringtone custom is accepted although Ringtone 4 was refused, so the check is not on the
    // prefix alone.
    ASSERT_TRUE(converter.ConvertWVConfigToKoltSdk(
        R"({"Ringtone": "Ringtone custom", "LEDColor": "Softphone Integration", "PrioritizeIMOverCallStates": "Presenting"})",
        values, status));
    EXPECT_EQ(values.ringtone, "Ringtone custom");
    EXPECT_EQ(values.ledColor, "Softphone Integration");
    EXPECT_EQ(values.prioritizeIMOverCallStates, "Presenting");
    EXPECT_EQ(values.ringingVolume, "Medium") << "absent keys keep their value";
}

TEST_F(ConverterTest, UnknownMembersChangeOnlyTheCallStatePatterns) {
    BLConfigValues values = DefaultRecord();
    // Both parts differ from the default: after the import the colour must be kept and the pattern
    // reset.
    values.callStateConfigs["IncomingCall"] = {"#123456", "Pulse"};
    values.ringtone = "Ringtone 2";
    std::string status;
    // Member names are case-sensitive, so incomingcall counts as unknown. True means that the JSON
    // could be read, not that any setting was taken from it.
    ASSERT_TRUE(converter.ConvertWVConfigToKoltSdk(R"({"incomingcall": "Blue", "Holiday": "Red"})", values, status));
    EXPECT_EQ(status, "{\n}\n");
    EXPECT_EQ(values.callStateConfigs["IncomingCall"].ledColor, "#123456");
    EXPECT_EQ(values.callStateConfigs["IncomingCall"].ledPattern, "Long Flash");
    EXPECT_EQ(values.ringtone, "Ringtone 2");
}

// The text breaks off after the colon. The pattern reset seen with unknown members must not happen
// here, so parsing has to succeed before the record is touched.
TEST_F(ConverterTest, TextThatIsNotJsonTouchesNothing) {
    BLConfigValues values = DefaultRecord();
    values.callStateConfigs["IncomingCall"].ledPattern = "Pulse";
    std::string status = "before";
    EXPECT_FALSE(converter.ConvertWVConfigToKoltSdk("{\"IncomingCall\": ", values, status));
    EXPECT_EQ(status, "before");
    EXPECT_EQ(values.callStateConfigs["IncomingCall"].ledPattern, "Pulse");
}

TEST_F(ConverterTest, ColourThatCannotBeExpressedFailsTheExport) {
    BLConfigValues values = DefaultRecord();
    // The three-digit form passes ValidateConfigKeyValue but has no conversion to a triple. One
    // such colour empties the whole export instead of dropping a single member.
    values.callStateConfigs["IncomingCall"].ledColor = "#00f";
    EXPECT_EQ(converter.GetWVConfigFromKoltSdk(values), "");
    EXPECT_TRUE(log->Has(LOG_WARNING, "Invalid IncomingCallState color: #00f"));

    // A fresh record removes the bad call state colour, leaving LEDColor as the only reason for
    // the failure.
    values = DefaultRecord();
    values.ledColor = "#00f";
    EXPECT_EQ(converter.GetWVConfigFromKoltSdk(values), "");
    EXPECT_TRUE(log->Has(LOG_WARNING, "Invalid LEDColor :#00f"));

    values.ledColor = "#A020F0";
    boost::property_tree::ptree exported;
    ASSERT_TRUE(GetConfigJsonPtree(exported, converter.GetWVConfigFromKoltSdk(values)));
    EXPECT_EQ(exported.get<std::string>("LEDColor"), "Purple");
}

TEST_F(ConverterTest, PresenceNameWithDotStaysOneMember) {
    BLConfigValues values = DefaultRecord();
    // Property tree paths split at dots, so writing this name as a path would put a member desk
    // under Away. For the same reason the check uses find, which takes the key literally.
    values.presenceConfigs["Away.desk"] = {"#0000FF", "Flash"};
    values.presenceConfigs["In a meeting"] = {"#010203", "Flash"};
    std::string wv = converter.GetWVConfigFromKoltSdk(values);
    ASSERT_FALSE(wv.empty());
    boost::property_tree::ptree exported;
    ASSERT_TRUE(GetConfigJsonPtree(exported, wv));
    auto member = exported.find("Away.desk");
    ASSERT_NE(member, exported.not_found());
    EXPECT_EQ(member->second.data(), "Blue");
    EXPECT_EQ(exported.find("Away")->second.data(), "Yellow");
    EXPECT_EQ(exported.find("In a meeting")->second.data(), "1,2,3");
}

// Each part is read leniently: leading blanks and a plus sign are allowed, and reading stops at
// the first character that is no digit, so 1x counts as 1. Each number becomes two lower-case
// digits, as 10,20,30 gives #0a141e.
TEST(RgbToHex, Table) {
    const std::vector<std::pair<std::string, std::string>> good = {{"255,0,255", "#ff00ff"},
                                                                   {"0,0,0", "#000000"},
                                                                   {" 10, 20, 30", "#0a141e"},
                                                                   {"+1,2,3", "#010203"},
                                                                   {"1x,2,3", "#010203"}};
    for (const auto& [rgb, hex] : good) {
        std::string out;
        EXPECT_TRUE(ConvertRGBToHex(rgb, out)) << rgb;
        EXPECT_EQ(out, hex) << rgb;
    }
    // Refused are a wrong number of parts, even through a trailing comma, a part without digits,
    // values outside 0 to 255, and one too large for an int. The output must then keep its old
    // content.
    for (const std::string rgb : {"1,2,3,", "a,b,c", "", "1,2", "-1,0,0", "256,0,0", "99999999999,0,0", ",,"}) {
        std::string out = "unchanged";
        EXPECT_FALSE(ConvertRGBToHex(rgb, out)) << rgb;
        EXPECT_EQ(out, "unchanged") << rgb;
    }
}

TEST(HexToRgb, Table) {
    // The leading # is optional and letter case does not matter: A0, 20 and F0 give 160,32,240.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"#FF00ff", "255,0,255"}, {"A020F0", "160,32,240"}, {"#000000", "0,0,0"}};
    for (const auto& [hex, rgb] : good) {
        std::string out;
        EXPECT_TRUE(ConvertHexToRGBColor(hex, out)) << hex;
        EXPECT_EQ(out, rgb) << hex;
    }
    // Exactly six digits are needed. The eight-digit value stored for Off is refused too, so its
    // export depends on being recognised by name.
    for (const std::string hex : {"#00f", "#ffff38c8", "", "##FF0000", "#GG0000", "#FF0000 "}) {
        std::string out;
        EXPECT_FALSE(ConvertHexToRGBColor(hex, out)) << hex;
    }
}

// Two digits are a minimum, not a limit: 256 gives three, and -1 gives its full 32-bit pattern.
// Keeping to 0 to 255 is up to the caller.
TEST(Decimal2Hex, Table) {
    EXPECT_EQ(Decimal2Hex(5), "05");
    EXPECT_EQ(Decimal2Hex(0), "00");
    EXPECT_EQ(Decimal2Hex(255), "ff");
    EXPECT_EQ(Decimal2Hex(256), "100");
    EXPECT_EQ(Decimal2Hex(-1), "ffffffff");
}

// Values are case-sensitive, and hex colours need three or six digits after the #, so #00ff with
// four fails. A key with a suffix must have exactly one dot and a name before it; the name itself
// is not restricted to the known call states.
TEST(Validation, KeysAndValues) {
    EXPECT_TRUE(ValidateConfigKeyValue("RingingVolume", "Very Low"));
    EXPECT_FALSE(ValidateConfigKeyValue("RingingVolume", "very low"));
    EXPECT_TRUE(ValidateConfigKeyValue("Busy.LEDPattern", "Long Flash"));
    EXPECT_TRUE(ValidateConfigKeyValue("IncomingCall.LEDColor", "#00f"));
    EXPECT_FALSE(ValidateConfigKeyValue("IncomingCall.LEDColor", "#00ff"));
    EXPECT_FALSE(ValidateConfigKeyValue(".LEDColor", "#000000"));
    EXPECT_FALSE(ValidateConfigKeyValue("a.b.LEDColor", "#000000"));
    EXPECT_FALSE(ValidateConfigKeyValue("Unknown", "On"));
    EXPECT_TRUE(ValidateConfigKeyValue("PrioritizeIMOverCallStates", "Presenting"));
    EXPECT_FALSE(ValidateConfigKeyValue("PrioritizeIMOverCallStates", "Busy"));
    EXPECT_FALSE(IsValidHexaCode(""));
    EXPECT_TRUE(IsValidHexaCode("#aBc"));
}

TEST(JsonHelpers, MissingPathGivesDefaultAndError) {
    boost::property_tree::ptree tree;
    ASSERT_TRUE(GetConfigJsonPtree(tree, R"({"Busy": {"LEDColor": "#FF0000"}, "List": [1]})"));
    std::string error;
    EXPECT_EQ(GetJSONValue(tree, "Busy.LEDColor", "d", error), "#FF0000");
    EXPECT_EQ(error, "");
    // The node exists, but an object has no text of its own. The result is therefore empty, and
    // the default is kept for paths that are missing.
    EXPECT_EQ(GetJSONValue(tree, "Busy", "d", error), "");
    EXPECT_EQ(GetJSONValue(tree, "Busy.LEDPattern", "d", error), "d");
    EXPECT_EQ(error,
              "While parsing key Busy.LEDPattern, exception caught for bad path: No such node (Busy.LEDPattern)");

    // The copy is compared with the tree after a failed parse, which must not leave it cleared or
    // half filled.
    boost::property_tree::ptree untouched = tree;
    EXPECT_FALSE(GetConfigJsonPtree(tree, "{oops"));
    EXPECT_EQ(tree, untouched);
    EXPECT_FALSE(IsValidJsonData(""));
}

} // namespace
} // namespace kolt_sdk::orchestrator
