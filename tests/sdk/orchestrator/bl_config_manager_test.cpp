#include "sdk/orchestrator/bl_config_manager.h"

#include "tests/sdk/orchestrator/settings_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kolt_sdk::orchestrator {
namespace {

using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;
using settings_test::ReadFile;
using settings_test::RecordingLog;
using settings_test::TempRoot;
using settings_test::WriteFile;

const std::string kDefaultFile = R"({
    "CallOnCall": {
        "LEDColor": "#FF0000",
        "LEDPattern": "Long Flash"
    },
    "IMNotification": {
        "LEDColor": "#0000FF",
        "LEDPattern": "Flash"
    },
    "InaCall": {
        "LEDColor": "#FF0000",
        "LEDPattern": "On"
    },
    "IncomingCall": {
        "LEDColor": "#FF0000",
        "LEDPattern": "Long Flash"
    },
    "OutgoingCall": {
        "LEDColor": "#FF0000",
        "LEDPattern": "Long Flash"
    },
    "Presenting": {
        "LEDColor": "#FF00FF",
        "LEDPattern": "On"
    },
    "RingingVolume": "Medium",
    "Ringtone": "Ringtone 1",
    "RingingPattern": "Play On Repeat",
    "LEDColor": "Softphone Integration",
    "LEDBrightness": "High",
    "PrioritizeIMOverCallStates": "IMNotification",
    "Presence": [
        {
            "State": "Available",
            "LEDColor": "#00FF00",
            "LEDPattern": "On"
        },
        {
            "State": "Away",
            "LEDColor": "#FFFF00",
            "LEDPattern": "On"
        },
        {
            "State": "Busy",
            "LEDColor": "#FF0000",
            "LEDPattern": "On"
        },
        {
            "State": "DoNotDisturb",
            "LEDColor": "#FF0000",
            "LEDPattern": "On"
        },
        {
            "State": "Offline",
            "LEDColor": "#000000",
            "LEDPattern": "Flash"
        }
    ]
}
)";

BLConfigValues DefaultValues() {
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

// A store whose file system refuses to delete files, as with an old file the service may not remove.
class StoreWithStuckFiles : public CBLConfigManager {
public:
    StoreWithStuckFiles(std::shared_ptr<logmanager::ILogManager> log, FileRemover remover)
        : CBLConfigManager(std::move(log), std::move(remover)) {}
};

class BusylightStoreTest : public ::testing::Test {
protected:
    void SetUp() override { root.makeDataFolder(); }

    std::unique_ptr<CBLConfigManager> Start() { return std::make_unique<CBLConfigManager>(log); }
    std::string File() const { return ReadFile(root.dataFile("BLConfig.json")); }
    void Place(const std::string& name, const std::string& text) const { WriteFile(root.dataFile(name), text); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(root.dataFile(name)); }

    TempRoot root;
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
};

TEST_F(BusylightStoreTest, FirstStartWritesTheDefaultFile) {
    auto store = Start();
    EXPECT_EQ(File(), kDefaultFile);
    EXPECT_EQ(store->GetBLConfigValues(), DefaultValues());
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"BLConfig.json"});
}

TEST_F(BusylightStoreTest, EmptyOrBrokenFilesGiveDefaults) {
    struct Case {
        std::string text;
        bool warns;
    };
    for (const auto& c : {Case{"{}", false}, Case{"", true}, Case{"{\"Ringtone\": ", true}, Case{"[]", false}}) {
        Place("BLConfig.json", c.text);
        log->Clear();
        auto store = Start();
        EXPECT_EQ(store->GetBLConfigValues(), DefaultValues()) << c.text;
        EXPECT_EQ(File(), kDefaultFile) << c.text;
        EXPECT_EQ(log->Has(LOG_WARNING, "Failed to read BL config values from file : "), c.warns) << c.text;
    }
}

// Whatever stands in the file's place, the store starts with the defaults, writes a fresh file and
// keeps what stood there aside, with a warning that names both.
TEST_F(BusylightStoreTest, UnusableFileIsKeptAsideAndReplacedByDefaults) {
    // One byte that is no UTF-8 in an otherwise valid value.
    const std::string garbage = "{\"Ringtone\": \"Ringtone 2\", \"IncomingCall\": {\"LEDColor\": \"#00FF00\xff\"}}";
    for (const auto& bad : settings_test::BadFilesOf(std::string(100000, '['), garbage)) {
        std::filesystem::remove_all(root.dataFolder());
        root.makeDataFolder();
        bad.make(root.dataFile("BLConfig.json"));
        log->Clear();

        auto store = Start();
        EXPECT_EQ(store->GetBLConfigValues(), DefaultValues()) << bad.name;
        EXPECT_EQ(File(), kDefaultFile) << bad.name;
        auto copies = settings_test::AsideCopies(root, "BLConfig.json");
        ASSERT_EQ(copies.size(), 1u) << bad.name;
        const std::string aside = root.dataFile(copies[0]);
        if (!bad.bytes.empty()) {
            EXPECT_EQ(ReadFile(aside), bad.bytes) << bad.name;
        }
        EXPECT_TRUE(
            log->Has(LOG_WARNING, "Failed to read BL config values from file : " + root.dataFile("BLConfig.json")))
            << bad.name;
        EXPECT_TRUE(log->Has(LOG_WARNING, "Moved the unusable config file " + root.dataFile("BLConfig.json") + " ("))
            << bad.name;
    }
}

TEST_F(BusylightStoreTest, UnusableOlderFilesAreLeftAloneAndReported) {
    Place("BLConfig.json", R"({"Ringtone": "Ringtone 3"})");
    for (const std::string name : {"KBLConfig.json", "KBLConfig.json.applied"}) {
        for (const auto& bad : settings_test::BadFilesOf("", "")) {
            if (bad.name != "folder" && bad.name != "FIFO") continue;
            std::filesystem::remove_all(root.dataFile("KBLConfig.json"));
            std::filesystem::remove_all(root.dataFile("KBLConfig.json.applied"));
            if (name != "KBLConfig.json") Place("KBLConfig.json", R"({"IncomingCall": "Blue"})");
            bad.make(root.dataFile(name));
            log->Clear();

            auto store = Start();
            EXPECT_EQ(store->GetBLConfigValues().ringtone, "Ringtone 3") << name << " " << bad.name;
            if (name == "KBLConfig.json") {
                // Nothing to take from it: it stays, and it is said.
                EXPECT_TRUE(log->Has(LOG_WARNING, "Older version config file cannot be used: " + root.dataFile(name) +
                                                      " (not a regular file)"))
                    << bad.name;
                EXPECT_TRUE(std::filesystem::exists(root.dataFile(name))) << bad.name;
            } else {
                // A marker that is no file marks nothing: the older file is applied and goes.
                EXPECT_EQ(store->GetBLConfigValues().callStateConfigs.at("IncomingCall").ledColor, "#0000FF");
                EXPECT_FALSE(Exists("KBLConfig.json")) << bad.name;
            }
        }
    }
}

TEST_F(BusylightStoreTest, StaleTemporaryFilesGoAtStart) {
    Place("BLConfig.json.tmp-abcdefghij", "half a save");
    Place("KBLConfig.json.applied.tmp-0123456789", "half a save");
    Place("BLConfig.json.tmp-abcdefghi", "not ours");
    auto store = Start();
    EXPECT_EQ(root.dataFolderEntries(), (std::vector<std::string>{"BLConfig.json", "BLConfig.json.tmp-abcdefghi"}));
}

struct ReadCase {
    std::string name;
    std::string file;
    std::function<std::string(const BLConfigValues&)> field;
    std::string expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class BusylightValidationTest : public BusylightStoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BusylightValidationTest, ValueAfterStart) {
    Place("BLConfig.json", GetParam().file);
    auto store = Start();
    EXPECT_EQ(GetParam().field(store->GetBLConfigValues()), GetParam().expected);

    // What was taken is also what the next start reads back.
    store.reset();
    EXPECT_EQ(GetParam().field(Start()->GetBLConfigValues()), GetParam().expected);
}

std::string Call(const BLConfigValues& v, const char* state, bool colour) {
    const auto& s = v.callStateConfigs.at(state);
    return colour ? s.ledColor : s.ledPattern;
}
std::string Presence(const BLConfigValues& v, const char* state, bool colour) {
    auto it = v.presenceConfigs.find(state);
    if (it == v.presenceConfigs.end()) return "(absent)";
    return colour ? it->second.ledColor : it->second.ledPattern;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusylightValidationTest,
    ::testing::Values(
        ReadCase{"ThreeDigitColourKept", R"({"IncomingCall": {"LEDColor": "#00f", "LEDPattern": "Pulse"}})",
                 [](auto& v) { return Call(v, "IncomingCall", true); }, "#00f"},
        ReadCase{"PatternKept", R"({"IncomingCall": {"LEDColor": "#00f", "LEDPattern": "Pulse"}})",
                 [](auto& v) { return Call(v, "IncomingCall", false); }, "Pulse"},
        ReadCase{"ColourWithoutHash", R"({"IncomingCall": {"LEDColor": "00FF00"}})",
                 [](auto& v) { return Call(v, "IncomingCall", true); }, "#FF0000"},
        ReadCase{"ColourNotHex", R"({"IncomingCall": {"LEDColor": "#GGHHII"}})",
                 [](auto& v) { return Call(v, "IncomingCall", true); }, "#FF0000"},
        ReadCase{"StateColourSoftphoneIntegration", R"({"Presenting": {"LEDColor": "Softphone Integration"}})",
                 [](auto& v) { return Call(v, "Presenting", true); }, "#FF00FF"},
        ReadCase{"StateNameIsCaseSensitive", R"({"incomingcall": {"LEDColor": "#00FF00"}})",
                 [](auto& v) { return Call(v, "IncomingCall", true); }, "#FF0000"},
        ReadCase{"OffColourOfAStateSurvives", R"({"InaCall": {"LEDColor": "#ffff38c8"}})",
                 [](auto& v) { return Call(v, "InaCall", true); }, "#ffff38c8"},
        ReadCase{"OffAsOverallColourSurvives", R"({"LEDColor": "#ffff38c8"})", [](auto& v) { return v.ledColor; },
                 "#ffff38c8"},
        ReadCase{"OverallSoftphoneIntegration", R"({"LEDColor": "Softphone Integration"})",
                 [](auto& v) { return v.ledColor; }, "Softphone Integration"},
        ReadCase{"OverallHexColour", R"({"LEDColor": "#123ABC"})", [](auto& v) { return v.ledColor; }, "#123ABC"},
        ReadCase{"VolumeLowerCaseMedium", R"({"RingingVolume": "medium"})", [](auto& v) { return v.ringingVolume; },
                 "Medium"},
        ReadCase{"VolumeLowerCaseLow", R"({"RingingVolume": "low"})", [](auto& v) { return v.ringingVolume; },
                 "Medium"},
        ReadCase{"VolumeKept", R"({"RingingVolume": "Very Low"})", [](auto& v) { return v.ringingVolume; }, "Very Low"},
        ReadCase{"PriorityPresenceName", R"({"PrioritizeIMOverCallStates": "Busy"})",
                 [](auto& v) { return v.prioritizeIMOverCallStates; }, "IMNotification"},
        ReadCase{"PriorityCallState", R"({"PrioritizeIMOverCallStates": "Presenting"})",
                 [](auto& v) { return v.prioritizeIMOverCallStates; }, "Presenting"},
        ReadCase{"RingtoneKept", R"({"Ringtone": "Ringtone custom"})", [](auto& v) { return v.ringtone; },
                 "Ringtone custom"},
        ReadCase{"BrightnessNotInList", R"({"LEDBrightness": 3})", [](auto& v) { return v.ledBrightness; }, "High"},
        ReadCase{"PresenceFound", R"({"Presence": [{"State": "Busy", "LEDColor": "#00FF00", "LEDPattern": "Pulse"}]})",
                 [](auto& v) { return Presence(v, "Busy", true) + Presence(v, "Busy", false); }, "#00FF00Pulse"},
        ReadCase{"PresenceStateCase", R"({"Presence": [{"State": "busy", "LEDColor": "#00FF00"}]})",
                 [](auto& v) { return Presence(v, "Busy", true) + " " + Presence(v, "busy", true); },
                 "#FF0000 #00FF00"},
        ReadCase{"ExtraPresenceState", R"({"Presence": [{"State": "In a meeting"}]})",
                 [](auto& v) { return Presence(v, "In a meeting", true) + Presence(v, "In a meeting", false); },
                 "#FF0000Flash"},
        ReadCase{"ExtraStateBorrowsFromContainedName", R"({"Presence": [{"State": "Away from desk"}]})",
                 [](auto& v) { return Presence(v, "Away from desk", true); }, "#FFFF00"},
        ReadCase{"SecondBusyWins",
                 R"({"Presence": [{"State": "Busy", "LEDColor": "#111111", "LEDPattern": "Pulse"},
                                  {"State": "Busy", "LEDColor": "#222222"}]})",
                 [](auto& v) { return Presence(v, "Busy", true) + Presence(v, "Busy", false); }, "#222222Pulse"},
        ReadCase{"ObjectWithoutStateHidesTheRest",
                 R"({"Presence": [{"LEDColor": "#111111"}, {"State": "Away", "LEDColor": "#222222"}]})",
                 [](auto& v) { return Presence(v, "Away", true) + Presence(v, "Available", true); }, "#222222#00FF00"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BusylightStoreTest, ExtraPresenceStateIsWrittenBackInNameOrderAndUnknownMembersGo) {
    Place("BLConfig.json", R"({"Presence": [{"State": "In a meeting"}], "Colour": "x", "Busy": {"LEDColor": "#1"}})");
    auto store = Start();
    std::string expected = kDefaultFile;
    const std::string offline = "        {\n            \"State\": \"Offline\",";
    expected.insert(expected.find(offline), "        {\n            \"State\": \"In a meeting\",\n"
                                            "            \"LEDColor\": \"#FF0000\",\n"
                                            "            \"LEDPattern\": \"Flash\"\n        },\n");
    EXPECT_EQ(File(), expected);
}

TEST_F(BusylightStoreTest, ObjectWithoutStateIsReported) {
    Place("BLConfig.json", R"({"Presence": [{"LEDColor": "#111111"}]})");
    Start();
    EXPECT_TRUE(log->Has(LOG_WARNING, "Invalid presence array config. So proceed with default presence value"));
    EXPECT_TRUE(log->Has(LOG_WARNING, "Invalid presence state: While parsing key State"));
}

TEST_F(BusylightStoreTest, SetAppliesSavesAndReportsPerKey) {
    auto store = Start();
    std::string status = store->SetBLConfigValues(R"({"Busy": "0,0,255", "Ringtone": "Ringtone 9"})");
    EXPECT_EQ(status, "{\n    \"Busy\": \"SUCCESS\",\n    \"Ringtone\": \"FAILURE\"\n}\n");
    EXPECT_EQ(store->GetBLConfigValues().presenceConfigs.at("Busy").ledColor, "#0000ff");
    store.reset();
    EXPECT_EQ(Start()->GetBLConfigValues().presenceConfigs.at("Busy").ledColor, "#0000ff");
}

TEST_F(BusylightStoreTest, SetWithTextThatIsNotJsonChangesNothing) {
    auto store = Start();
    ASSERT_EQ(store->SetBLConfigValues(R"({"IncomingCall": "Blue"})").empty(), false);
    std::string before = File();
    EXPECT_EQ(store->SetBLConfigValues("{\"Busy\""), "");
    // A message from the UI nested too deeply is refused before the reader could overflow its stack.
    EXPECT_EQ(store->SetBLConfigValues("{\"Busy\": " + std::string(100000, '[')), "");
    EXPECT_EQ(store->SetBLConfigValues(settings_test::Nested(65, "{\"Busy\": ", "}")), "");
    EXPECT_EQ(File(), before);
    EXPECT_EQ(store->GetBLConfigValues().callStateConfigs.at("IncomingCall").ledColor, "#0000FF");
    EXPECT_TRUE(log->Has(LOG_WARNING, "Failed to convert WV config to kolt-sdk cofig"));
}

TEST_F(BusylightStoreTest, GetBLJsonConfigReportsWhatCannotBeExpressed) {
    Place("BLConfig.json", R"({"IncomingCall": {"LEDColor": "#00f"}})");
    auto store = Start();
    EXPECT_EQ(store->GetBLJsonConfig(), "");
    EXPECT_TRUE(log->Has(LOG_WARNING, "Failed to convert Kolt config to WV config"));
    store->SetBLConfigValues(R"({"IncomingCall": "Green"})");
    EXPECT_NE(store->GetBLJsonConfig().find("\"IncomingCall\": \"Green\""), std::string::npos);
}

TEST_F(BusylightStoreTest, WithoutDataFolderSettingsLiveInMemory) {
    std::filesystem::remove_all(root.dataFolder());
    auto store = Start();
    EXPECT_FALSE(std::filesystem::exists(root.dataFolder()));
    EXPECT_TRUE(log->Has(LOG_WARNING, "Invalid file stream to write config values"));
    EXPECT_TRUE(log->Has(LOG_WARNING, "Faild to write config values into file: {"));
    EXPECT_FALSE(store->SetBLConfigValues(R"({"Ringtone": "Ringtone 2"})").empty());
    EXPECT_EQ(store->GetBLConfigValues().ringtone, "Ringtone 2");
}

TEST_F(BusylightStoreTest, FailedSaveKeepsTheOldFileWhole) {
    auto store = Start();
    store->SetBLConfigValues(R"({"Ringtone": "Ringtone 2"})");
    std::string before = File();
    {
        settings_test::FileSizeLimit limit(64);
        store->SetBLConfigValues(R"({"Ringtone": "Ringtone 3"})");
    }
    EXPECT_EQ(File(), before);
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"BLConfig.json"});
    EXPECT_TRUE(log->Has(LOG_WARNING, "Invalid file stream to write config values"));
}

TEST_F(BusylightStoreTest, UpgradeAppliesTheOlderFileOnceAndDeletesIt) {
    Place("BLConfig.json",
          R"({"IncomingCall": {"LEDColor": "#00FF00", "LEDPattern": "Pulse"}, "Ringtone": "Ringtone 2"})");
    Place("KBLConfig.json", R"({"IncomingCall": "Blue"})");
    auto store = Start();
    auto values = store->GetBLConfigValues();
    EXPECT_EQ(values.callStateConfigs.at("IncomingCall"), (BLLEDState{"#0000FF", "Long Flash"}));
    EXPECT_EQ(values.ringtone, "Ringtone 2");
    EXPECT_FALSE(Exists("KBLConfig.json"));
    EXPECT_TRUE(log->Has(LOG_DEBUG, "Removed older version config file on upgrade sucess"));
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"BLConfig.json"});

    store.reset();
    EXPECT_EQ(Start()->GetBLConfigValues(), values);
}

// The older file is the only copy of its settings until the new file holds them.
TEST_F(BusylightStoreTest, OlderFileStaysWhenTheNewFileCannotBeSaved) {
    Place("KBLConfig.json", R"({"IncomingCall": "Blue"})");
    {
        settings_test::FileSizeLimit limit(64);
        auto store = Start();
        EXPECT_EQ(store->GetBLConfigValues().callStateConfigs.at("IncomingCall").ledColor, "#0000FF");
    }
    EXPECT_TRUE(Exists("KBLConfig.json"));
    EXPECT_FALSE(log->Has(LOG_DEBUG, "Removed older version config file on upgrade sucess"));

    auto store = Start();
    EXPECT_EQ(store->GetBLConfigValues().callStateConfigs.at("IncomingCall").ledColor, "#0000FF");
    EXPECT_FALSE(Exists("KBLConfig.json"));
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"BLConfig.json"});
}

// Its bytes are not deleted but kept aside.
TEST_F(BusylightStoreTest, OlderFileThatIsNotJsonIsAppliedAsEmptyAndKeptAside) {
    Place("BLConfig.json", R"({"OutgoingCall": {"LEDPattern": "Pulse"}})");
    Place("KBLConfig.json", "not json");
    auto store = Start();
    EXPECT_EQ(store->GetBLConfigValues(), DefaultValues());
    EXPECT_FALSE(Exists("KBLConfig.json"));
    auto copies = settings_test::AsideCopies(root, "KBLConfig.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFile(root.dataFile(copies[0])), "not json");
    EXPECT_TRUE(
        log->Has(LOG_WARNING, "Moved the unusable older version config file " + root.dataFile("KBLConfig.json")));
    EXPECT_TRUE(settings_test::AsideCopies(root, "BLConfig.json").empty());
}

TEST_F(BusylightStoreTest, OlderFileThatCannotBeDeletedIsNotAppliedAgain) {
    auto refuseOldFile = [this](const std::string& path) {
        return path == root.dataFile("KBLConfig.json") ? false : ::unlink(path.c_str()) == 0;
    };
    Place("KBLConfig.json", R"({"IncomingCall": "Blue", "LEDPattern": "Pulse"})");
    {
        StoreWithStuckFiles store(log, refuseOldFile);
        EXPECT_EQ(store.GetBLConfigValues().callStateConfigs.at("IncomingCall"), (BLLEDState{"#0000FF", "Pulse"}));
        EXPECT_TRUE(log->Has(LOG_WARNING, "Failed to remove older version config file: "));
        store.SetBLConfigValues(R"({"IncomingCall": "Green"})");
    }
    {
        StoreWithStuckFiles store(log, refuseOldFile);
        EXPECT_EQ(store.GetBLConfigValues().callStateConfigs.at("IncomingCall"), (BLLEDState{"#00FF00", "Long Flash"}));
    }
    // Once deleting works again, the old file and the note about it go.
    EXPECT_EQ(Start()->GetBLConfigValues().callStateConfigs.at("IncomingCall").ledColor, "#00FF00");
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"BLConfig.json"});
}

TEST_F(BusylightStoreTest, ReplacedOlderFileIsAppliedAgain) {
    auto refuseAll = [](const std::string&) { return false; };
    Place("KBLConfig.json", R"({"IncomingCall": "Blue"})");
    { StoreWithStuckFiles store(log, refuseAll); }
    Place("KBLConfig.json", R"({"IncomingCall": "Purple"})");
    StoreWithStuckFiles store(log, refuseAll);
    EXPECT_EQ(store.GetBLConfigValues().callStateConfigs.at("IncomingCall").ledColor, "#A020F0");
}

} // namespace
} // namespace kolt_sdk::orchestrator
