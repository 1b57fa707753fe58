/*
 * Checks the settings store from the outside: a test puts text in a temporary data folder,
 * constructs a CSDKDataManager on it, then compares getters, the exact file text, the folder
 * listing and the pending log lines. Loading, repairing and saving all happen in the constructor,
 * so the input has to be placed before the store is made. Settings renders the expected file from
 * its fields, and Chosen gives a second set of values that differ from the defaults, so a setting
 * that fell back can be told from one that was kept. Later tests cover changes made while a store
 * is alive, the shared instance and the choice of folder.
 */
#include "sdk/orchestrator/sdk_data_manager.h"

#include "tests/sdk/orchestrator/settings_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace kolt_sdk::orchestrator {
namespace {

using settings_test::ReadFile;
using settings_test::TempRoot;
using settings_test::WriteFile;

// The member initialisers are the expected defaults, so a plain Settings() stands for a freshly
// written file and a test overrides just what it is about. Changing a default in the store means
// changing it here too.
struct Settings {
    std::string port = "8001";
    std::string logToFile = "Yes";
    std::string logLevel = "Info";
    // Unlike the other fields, this holds the whole element with its indentation and line breaks,
    // not just a text. That lets a test put in differently shaped markup.
    std::string vids = "    <SupportedVID Count=\"2\">\n        <VID>0x1395</VID>\n        <VID>0x1A17</VID>\n"
                       "    </SupportedVID>\n";
    std::string defaultSoftphone = "None";
    std::string interval = "300000";
    std::string audioMode = "OFF";

    // The file as the store writes it; an element whose text is "-" is left out.
    std::string File() const {
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n";
        // An empty value still writes the element, as in <LogLevel></LogLevel>, which is a
        // different input from "-". The value goes in unescaped, so a text with & or < would not
        // give well-formed XML.
        auto element = [&](const std::string& name, const std::string& value) {
            if (value != "-") text += "    <" + name + ">" + value + "</" + name + ">\n";
        };
        // The order of these calls matters, because the result is compared with the saved file as
        // one string.
        element("PortNumber", port);
        element("LogToFile", logToFile);
        element("LogLevel", logLevel);
        if (vids != "-") text += vids;
        element("DefaultSPID", defaultSoftphone);
        element("SPInstallListRefreshTimeInterval", interval);
        element("AudioMode", audioMode);
        return text + "</PaVikSFSDK>\n";
    }
};

// No value here equals its default. With LogToFile at No, a store built with argument 1, whose
// default is Yes, also shows that the file wins over the argument.
Settings Chosen() {
    Settings s;
    s.port = "9123";
    s.logToFile = "No";
    s.logLevel = "Debug";
    s.vids = "    <SupportedVID Count=\"1\">\n        <VID>0x0B0E</VID>\n    </SupportedVID>\n";
    s.defaultSoftphone = "Zoom";
    s.interval = "60000";
    s.audioMode = "ON";
    return s;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    std::string Path() const { return root.dataFile("config.dat"); }
    std::string File() const { return ReadFile(Path()); }
    // Creates the folder first because no store has run yet to do so. Inside a loop it overwrites
    // the file that the previous case left, including one the store repaired.
    void Place(const std::string& text) const {
        root.makeDataFolder();
        WriteFile(Path(), text);
    }

    TempRoot root;
};

TEST_F(SettingsStoreTest, EmptyFolderGivesTheDefaultFile) {
    // The argument is the LogToFile default used when the file has none: 1 gives Yes here, and 0
    // gives No in the next test.
    auto store = std::make_shared<CSDKDataManager>(1);
    EXPECT_EQ(File(), Settings().File());
    EXPECT_EQ(store->GetXMLMsgListenerPort(), 8001);
    EXPECT_EQ(store->GetLoggingLevel(), "Info");
    EXPECT_EQ(store->GetDefaultSoftphoneName(), "None");
    EXPECT_EQ(store->GetSPListRefreshTimeInterval(), 300000);
    auto record = store->GetSDKPDSDataInstance();
    EXPECT_TRUE(record->GetLogEntriesToFile());
    EXPECT_FALSE(record->GetAudioModeStatus());
    EXPECT_FALSE(record->GetHlmtafEnabled());
    EXPECT_EQ(record->GetListOfVIDSupportedHS(), (std::list<std::string>{"0x1395", "0x1A17"}));
    // A listing with just this name also shows that the save left no temporary file and that no
    // copy was set aside.
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"config.dat"});
    EXPECT_TRUE(store->TakePendingLogLines().empty());
}

TEST_F(SettingsStoreTest, LogToFileDefaultOffWritesNo) {
    CSDKDataManager store(0);
    Settings expected;
    expected.logToFile = "No";
    EXPECT_EQ(File(), expected.File());
    EXPECT_FALSE(store.GetLogEntriesToFile());
}

TEST_F(SettingsStoreTest, CompleteFileIsReadAndSavedUnchanged) {
    Place(Chosen().File());
    CSDKDataManager store(1);
    EXPECT_EQ(store.GetXMLMsgListenerPort(), 9123);
    EXPECT_EQ(store.GetLoggingLevel(), "Debug");
    EXPECT_EQ(store.GetDefaultSoftphoneName(), "Zoom");
    EXPECT_EQ(store.GetSPListRefreshTimeInterval(), 60000);
    EXPECT_FALSE(store.GetLogEntriesToFile());
    EXPECT_TRUE(store.GetSDKPDSDataInstance()->GetAudioModeStatus());
    EXPECT_EQ(store.GetListOfVIDSupportedHS(), std::list<std::string>{"0x0B0E"});
    EXPECT_EQ(File(), Chosen().File());
}

// One setting missing or empty: that one takes its default, the others stay, and the file is
// completed.
TEST_F(SettingsStoreTest, MissingOrEmptySettingIsDefaultedAlone) {
    struct Case {
        std::string name;
        // A function rather than a value, so the same field can be broken in the input and then
        // given its default in the expected file.
        std::function<void(Settings&, const std::string&)> set;
    };
    const Settings defaults;
    const std::vector<Case> cases = {
        {"PortNumber", [](Settings& s, const std::string& v) { s.port = v; }},
        {"LogToFile", [](Settings& s, const std::string& v) { s.logToFile = v; }},
        {"LogLevel", [](Settings& s, const std::string& v) { s.logLevel = v; }},
        {"DefaultSPID", [](Settings& s, const std::string& v) { s.defaultSoftphone = v; }},
        {"SPInstallListRefreshTimeInterval", [](Settings& s, const std::string& v) { s.interval = v; }},
        {"AudioMode", [](Settings& s, const std::string& v) { s.audioMode = v; }},
    };
    for (const auto& c : cases) {
        // "-" drops the element and "" leaves it empty; both must lead to the same repaired file.
        for (const std::string broken : {"-", ""}) {
            Settings file = Chosen();
            c.set(file, broken);
            Place(file.File());
            CSDKDataManager store(1);

            Settings expected = Chosen();
            c.set(expected, "");
            // Take the default text of the one element from a default settings text.
            std::string defaultText = [&] {
                std::string all = defaults.File();
                // The added 2 covers the angle brackets. For PortNumber that is 10 + 2 = 12
                // characters past the start of the tag, which lands on the 8 of 8001, and the
                // substr below then takes the 4 characters up to the closing tag.
                auto start = all.find("<" + c.name + ">") + c.name.size() + 2;
                return all.substr(start, all.find("</" + c.name + ">") - start);
            }();
            c.set(expected, defaultText);
            EXPECT_EQ(File(), expected.File()) << c.name << " '" << broken << "'";
            // One defaulted setting gives exactly one line, and the line must name the element.
            // The lines wait in the store until they are taken.
            auto pending = store.TakePendingLogLines();
            ASSERT_EQ(pending.size(), 1u) << c.name;
            EXPECT_NE(pending[0].find(c.name), std::string::npos);
        }
    }

    Settings noAudioMode = Chosen();
    noAudioMode.audioMode = "-";
    Place(noAudioMode.File());
    CSDKDataManager store(1);
    EXPECT_EQ(store.GetXMLMsgListenerPort(), 9123);
    EXPECT_EQ(store.GetDefaultSoftphoneName(), "Zoom");
    EXPECT_FALSE(store.GetSDKPDSDataInstance()->GetAudioModeStatus());
}

TEST_F(SettingsStoreTest, SupportedVendorIds) {
    struct Case {
        std::string element;
        std::list<std::string> ids;
        bool repaired;
    };
    // Count is an upper limit: without it both ids are read, 1 stops after the first, and 5 with
    // two children gives two. The child's element name does not matter, as <Other> shows. A count
    // of 0, an empty id or no ids at all replaces the whole list, so in the fifth case the good
    // 0x1 is dropped along with the empty one.
    const std::vector<Case> cases = {
        {"<SupportedVID><VID>0x1</VID><VID>0x2</VID></SupportedVID>", {"0x1", "0x2"}, false},
        {"<SupportedVID Count=\"1\"><VID>0x1</VID><VID>0x2</VID></SupportedVID>", {"0x1"}, false},
        {"<SupportedVID Count=\"5\"><VID>0x1</VID><Other>0x2</Other></SupportedVID>", {"0x1", "0x2"}, false},
        {"<SupportedVID Count=\"0\"><VID>0x1</VID></SupportedVID>", {"0x1395", "0x1A17"}, true},
        {"<SupportedVID Count=\"2\"><VID>0x1</VID><VID></VID></SupportedVID>", {"0x1395", "0x1A17"}, true},
        {"<SupportedVID Count=\"2\"></SupportedVID>", {"0x1395", "0x1A17"}, true},
    };
    for (const auto& c : cases) {
        Settings file = Chosen();
        file.vids = c.element + "\n";
        Place(file.File());
        CSDKDataManager store(1);
        EXPECT_EQ(store.GetListOfVIDSupportedHS(), c.ids) << c.element;
        EXPECT_EQ(store.GetDefaultSoftphoneName(), "Zoom") << c.element;
        // The file text is compared just for repaired lists; for the accepted ones the test does
        // not fix how they are written back.
        if (c.repaired) {
            Settings expected = Chosen();
            expected.vids = Settings().vids;
            EXPECT_EQ(File(), expected.File()) << c.element;
        }
    }
}

TEST_F(SettingsStoreTest, PortAndIntervalOutsideTheirRangeTakeDefaults) {
    struct Case {
        std::string port;
        std::string interval;
        int32_t expectedPort;
        int32_t expectedInterval;
        size_t logLines;
    };
    // Accepted ports run from 1 to 65535 and intervals from 1 to 2147483647, the int32_t maximum.
    // Parsing takes a leading number and ignores what follows, so "8080abc" is 8080, and a leading
    // space and plus sign are allowed, so " +900" is 900. "x5" has no leading number and falls
    // back. A rejected value adds one log line, hence 2 where both are bad.
    const std::vector<Case> cases = {
        {"1", "1", 1, 1, 0},
        {"65535", "2147483647", 65535, 2147483647, 0},
        {"8080abc", " +900", 8080, 900, 0},
        {"0", "0", 8001, 300000, 2},
        {"abc", "-1", 8001, 300000, 2},
        {"65536", "x5", 8001, 300000, 2},
        {"-80", "99999999999", 8001, 300000, 2},
    };
    for (const auto& c : cases) {
        Settings file = Chosen();
        file.port = c.port;
        file.interval = c.interval;
        Place(file.File());
        CSDKDataManager store(1);
        EXPECT_EQ(store.GetXMLMsgListenerPort(), c.expectedPort) << c.port;
        EXPECT_EQ(store.GetSPListRefreshTimeInterval(), c.expectedInterval) << c.interval;
        EXPECT_EQ(store.TakePendingLogLines().size(), c.logLines) << c.port << " " << c.interval;
        EXPECT_EQ(store.GetDefaultSoftphoneName(), "Zoom");
        // The rejecting cases spoil both values at once, so both defaults are expected in the file
        // while the rest stays as chosen.
        if (c.logLines > 0) {
            Settings expected = Chosen();
            expected.port = "8001";
            expected.interval = "300000";
            EXPECT_EQ(File(), expected.File()) << c.port;
        }
    }
}

TEST_F(SettingsStoreTest, LogToFileAndAudioModeWords) {
    // The word yes counts in any letter case and the other words tried here mean off, even "true"
    // and "1". The stores are built with argument 1, so an off result must come from the file and
    // not from the default.
    const std::vector<std::pair<std::string, bool>> logWords = {{"yes", true}, {"YES", true},   {"yEs", true},
                                                                {"No", false}, {"true", false}, {"1", false}};
    for (const auto& [word, on] : logWords) {
        Settings file = Chosen();
        file.logToFile = word;
        Place(file.File());
        EXPECT_EQ(CSDKDataManager(1).GetLogEntriesToFile(), on) << word;
    }
    // Unlike LogToFile, the audio mode is compared exactly: "on" and "On" are both off.
    const std::vector<std::pair<std::string, bool>> modeWords = {
        {"ON", true}, {"on", false}, {"On", false}, {"OFF", false}};
    for (const auto& [word, on] : modeWords) {
        Settings file = Chosen();
        file.audioMode = word;
        Place(file.File());
        EXPECT_EQ(CSDKDataManager(1).GetSDKPDSDataInstance()->GetAudioModeStatus(), on) << word;
    }
}

TEST_F(SettingsStoreTest, UnusableFilesAreReplacedByDefaults) {
    // A missing end tag, a wrong root element and an empty file. Port 9000 is there to show that
    // nothing is salvaged from such a file: the port must come out as 8001.
    for (const std::string& text : {std::string("<PaVikSFSDK><PortNumber>9000</PortNumber>"),
                                    std::string("<Other><PortNumber>9000</PortNumber></Other>"), std::string("")}) {
        Place(text);
        CSDKDataManager store(1);
        EXPECT_EQ(File(), Settings().File()) << text;
        EXPECT_EQ(store.GetXMLMsgListenerPort(), 8001) << text;
    }
}

// Whatever stands in the file's place, the store starts with the defaults, writes a fresh file and
// keeps what stood there aside, saying so.
TEST_F(SettingsStoreTest, UnusableFileIsKeptAsideAndReplacedByDefaults) {
    Settings chosen = Chosen();
    std::string garbage = chosen.File();
    // 11 is the length of "</LogLevel>". XML names are case-sensitive, so the end tag no longer
    // matches its start tag.
    garbage.replace(garbage.find("</LogLevel>"), 11, "</Loglevel>"); // one letter wrong: not XML any more
    auto cases = settings_test::BadFilesOf(settings_test::Nested(40000, "<PaVikSFSDK>", "</PaVikSFSDK>"), garbage);
    cases.push_back({"foreign root",
                     [](const std::string& p) { WriteFile(p, "<Other><PortNumber>9</PortNumber></Other>"); },
                     "<Other><PortNumber>9</PortNumber></Other>"});
    for (const auto& bad : cases) {
        // Clears the copy set aside by the previous case; otherwise the check for exactly one copy
        // below would fail from the second case on.
        std::filesystem::remove_all(root.dataFolder());
        root.makeDataFolder();
        bad.make(Path());

        CSDKDataManager store(1);
        EXPECT_EQ(store.GetXMLMsgListenerPort(), 8001) << bad.name;
        EXPECT_EQ(store.GetLoggingLevel(), "Info") << bad.name;
        EXPECT_EQ(File(), Settings().File()) << bad.name;
        auto copies = settings_test::AsideCopies(root, "config.dat");
        ASSERT_EQ(copies.size(), 1u) << bad.name;
        const std::string aside = root.dataFile(copies[0]);
        // A case without bytes has no content to compare. The folder case is checked through its
        // inner folder instead, which shows that the folder was moved with what it held.
        if (!bad.bytes.empty()) {
            EXPECT_EQ(ReadFile(aside), bad.bytes) << bad.name;
        }
        if (bad.name == "folder") {
            EXPECT_TRUE(std::filesystem::is_directory(aside + "/inside"));
        }
        // The store's own spelling of the path.
        const std::string path = store.GetSettingsFilePath();
        auto lines = store.TakePendingLogLines();
        ASSERT_EQ(lines.size(), 1u) << bad.name;
        // rfind with position 0 can match just at the start, so this is a prefix test. The reason
        // in the brackets is left open, and the next check fixes the end of the line.
        EXPECT_EQ(lines[0].rfind("Settings file " + path + " is unusable (", 0), 0u) << lines[0];
        // "config.dat" has 10 characters, so substr(10) leaves the suffix that the copy's name
        // adds. Appending it to the store's own path gives the full name of the copy as the log
        // line spells it.
        EXPECT_TRUE(lines[0].ends_with("): moved to " + path + copies[0].substr(10) + ", using the defaults"))
            << lines[0];

        // The next start finds the fresh file and leaves the copy alone.
        CSDKDataManager next(1);
        EXPECT_TRUE(next.TakePendingLogLines().empty()) << bad.name;
        EXPECT_EQ(settings_test::AsideCopies(root, "config.dat"), copies) << bad.name;
    }
}

// A file spoiled while the service runs is kept aside too before a change is saved.
TEST_F(SettingsStoreTest, WriteKeepsAnUnusableFileAside) {
    Place(Chosen().File());
    CSDKDataManager store(1);
    WriteFile(Path(), "<PaVikSFSDK>");
    EXPECT_TRUE(store.Write("DefaultSPID", "Webex"));
    // The file can't be read back, so a new one is built. Port 9123 and LogToFile No come from the
    // running store, the written key gets its new value, and the other settings fall back to
    // defaults although the store had loaded Chosen values for them.
    Settings expected = Chosen();
    expected.logLevel = "Info";
    expected.vids = Settings().vids;
    expected.interval = Settings().interval;
    expected.audioMode = Settings().audioMode;
    expected.defaultSoftphone = "Webex";
    EXPECT_EQ(File(), expected.File());
    auto copies = settings_test::AsideCopies(root, "config.dat");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFile(root.dataFile(copies[0])), "<PaVikSFSDK>");
}

// What is removed is a known file name followed by ".tmp-" and ten characters.
// "config.dat.tmp-short" has a suffix of five and "other" is not a known name, so both stay. The
// leftover save must not disturb the settings either, hence the port check.
TEST_F(SettingsStoreTest, StaleTemporaryFilesGoAtStart) {
    Place(Chosen().File());
    WriteFile(root.dataFile("config.dat.tmp-0a1b2c3d4e"), "half a save");
    WriteFile(root.dataFile("SoftphoneInfo.dat.tmp-zzzzzzzzzz"), "half a save");
    WriteFile(root.dataFile("config.dat.tmp-short"), "not ours");
    WriteFile(root.dataFile("other.tmp-0a1b2c3d4e"), "not ours");
    CSDKDataManager store(1);
    EXPECT_EQ(root.dataFolderEntries(),
              (std::vector<std::string>{"config.dat", "config.dat.tmp-short", "other.tmp-0a1b2c3d4e"}));
    EXPECT_EQ(store.GetXMLMsgListenerPort(), 9123);
}

TEST_F(SettingsStoreTest, WriteReplacesOneElement) {
    Place(Chosen().File());
    CSDKDataManager store(1);
    EXPECT_TRUE(store.Write("DefaultSPID", "Cisco Jabber"));
    Settings expected = Chosen();
    expected.defaultSoftphone = "Cisco Jabber";
    EXPECT_EQ(File(), expected.File());
    EXPECT_EQ(store.GetDefaultSoftphoneName(), "Zoom") << "Write changes only the file";

    // In contrast to Write, the setter changes the value in memory as well as saving it.
    EXPECT_TRUE(store.SetDefaultSoftphoneName("Webex"));
    EXPECT_EQ(store.GetDefaultSoftphoneName(), "Webex");
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"config.dat"});
}

TEST_F(SettingsStoreTest, UnknownKeysLeaveTheFileAlone) {
    Place(Chosen().File());
    CSDKDataManager store(1);
    std::string before = File();
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat st {};
    ::stat(Path().c_str(), &st);
    // Keys must match exactly, including case, and must name a setting: the nested VID, the root
    // element and an empty key are refused as well.
    for (const std::string key : {"Unknown", "defaultspid", "VID", "PaVikSFSDK", ""}) {
        EXPECT_FALSE(store.Write(key, "x")) << key;
        EXPECT_EQ(File(), before) << key;
    }
    struct stat after {};
    ::stat(Path().c_str(), &after);
    // Equal text alone would not prove this, since a save that renames a new file into place can
    // give the same bytes. It would give a different inode number, though.
    EXPECT_EQ(after.st_ino, st.st_ino) << "the file was not rewritten";
}

TEST_F(SettingsStoreTest, WriteReportsAFailedSaveAndKeepsTheOldFile) {
    Place(Chosen().File());
    CSDKDataManager store(1);
    std::string before = File();
    {
        // The settings text is longer than 100 bytes, so a save can't complete while the limit
        // holds. The inner block ends the limit before the checks that follow.
        settings_test::FileSizeLimit limit(100);
        EXPECT_FALSE(store.Write("DefaultSPID", "Cisco Jabber"));
        EXPECT_FALSE(store.SetDefaultSoftphoneName("Webex"));
    }
    EXPECT_EQ(File(), before);
    // The failed saves must clean up after themselves, so no partly written temporary file may
    // remain.
    EXPECT_EQ(root.dataFolderEntries(), std::vector<std::string>{"config.dat"});
}

TEST_F(SettingsStoreTest, WriteRecreatesAMissingFileWithCurrentPort) {
    Place(Chosen().File());
    CSDKDataManager store(1);
    std::filesystem::remove(Path());
    EXPECT_TRUE(store.Write("AudioMode", "ON"));
    // Same rule as for a spoiled file: the port and LogToFile come from the running store. The
    // softphone goes back to None, although the store had read Zoom.
    Settings expected;
    expected.port = "9123";
    expected.logToFile = "No";
    expected.audioMode = "ON";
    EXPECT_EQ(File(), expected.File());
}

TEST_F(SettingsStoreTest, DefaultSoftphoneSurvivesSaveAndReload) {
    // Covers UTF-8 text beyond ASCII in a file whose header names ISO-8859-1, and characters that
    // XML has to escape. A hex escape swallows all hex digits that follow it, so the character
    // after one must not be such a digit; here it is a space and an x.
    for (const std::string name : {"Avaya one-X\xC2\xAE Communicator", "Tele2 V\xC3\xA4xel", "A & B <x> \"q\""}) {
        {
            CSDKDataManager store(1);
            ASSERT_TRUE(store.SetDefaultSoftphoneName(name));
        }
        CSDKDataManager reloaded(1);
        EXPECT_EQ(reloaded.GetDefaultSoftphoneName(), name);
        // A third store reads the file after the second one has started on it. Text escaped or
        // converted twice along the way would show up here.
        CSDKDataManager again(1);
        EXPECT_EQ(again.GetDefaultSoftphoneName(), name);
    }
}

TEST_F(SettingsStoreTest, SingletonAndSharedRecord) {
    auto first = CSDKDataManager::GetInstance();
    auto second = CSDKDataManager::GetInstance();
    EXPECT_EQ(first, second);
    // Changes the record in memory, which both holders see because they share one store.
    first->GetSDKPDSDataInstance()->SetAudioModeStatus("ON");
    EXPECT_TRUE(second->GetSDKPDSDataInstance()->GetAudioModeStatus());
    EXPECT_NE(File().find("<LogToFile>Yes</LogToFile>"), std::string::npos);

    first->DestroyInstance();
    // A repeated call must do no harm. The local holder keeps the object alive, so calling through
    // it is still valid.
    first->DestroyInstance();
    EXPECT_TRUE(second->GetSDKPDSDataInstance()->GetAudioModeStatus()) << "holders keep the store";
    auto third = CSDKDataManager::GetInstance();
    // Since first still holds the old store, its address can't be reused, and a different pointer
    // really means a new store.
    EXPECT_NE(third, first);
    EXPECT_FALSE(third->GetSDKPDSDataInstance()->GetAudioModeStatus()) << "the audio mode is not saved";
    // Drops the shared instance so that a later test in the same process does not get a store tied
    // to this test's folder.
    third->DestroyInstance();
}

// Construction must succeed even when nothing can be saved: the getters give the defaults from
// memory, and the failure shows in the result of Write.
TEST_F(SettingsStoreTest, DataFolderThatCannotBeMadeLeavesBuiltInDefaults) {
    // A file where a folder of the path should be: the data folder cannot be made.
    std::filesystem::remove_all(root.root() + "/Library");
    WriteFile(root.root() + "/Library", "");
    CSDKDataManager store(1);
    EXPECT_FALSE(std::filesystem::exists(Path()));
    EXPECT_EQ(store.GetXMLMsgListenerPort(), 8001);
    EXPECT_EQ(store.GetSPListRefreshTimeInterval(), 300000);
    EXPECT_EQ(store.GetDefaultSoftphoneName(), "None");
    EXPECT_FALSE(store.Write("DefaultSPID", "Zoom"));
}

TEST_F(SettingsStoreTest, RainbowFrameworkHoldsTheFileWhenTheServiceAppIsMissing) {
    // The framework folder is chosen when it exists and the data folder has no
    // KOLTSDK.app/Contents/Info.plist. The second half adds that plist and expects the data folder
    // to win, although the framework folder is still there.
    const std::string rainbow = root.root() + "/Applications/Rainbow.app/Contents/Frameworks/KOLTSDK.framework";
    std::filesystem::create_directories(rainbow);
    {
        CSDKDataManager store(1);
        EXPECT_EQ(store.GetSettingsFilePath(), rainbow + "/config.dat");
        EXPECT_EQ(ReadFile(rainbow + "/config.dat"), Settings().File());
        EXPECT_FALSE(std::filesystem::exists(Path()));
    }

    const std::string plist = root.dataFile("KOLTSDK.app/Contents/Info.plist");
    std::filesystem::create_directories(std::filesystem::path(plist).parent_path());
    // An empty plist is enough, so its presence counts and not its content.
    WriteFile(plist, "");
    CSDKDataManager store(1);
    // The double slash is part of the path as the store spells it, and this compares the exact
    // string.
    EXPECT_EQ(store.GetSettingsFilePath(), root.dataFolder() + "//config.dat");
    EXPECT_EQ(File(), Settings().File());
}

TEST_F(SettingsStoreTest, RefreshIntervalSetter) {
    CSDKDataManager store(1);
    // The setter takes text and applies the same range as loading: 1500 is accepted without a log
    // line, while 0 gives the default 300000 and the one line counted below.
    store.SetSPListRefreshTimeInterval("1500");
    EXPECT_EQ(store.GetSPListRefreshTimeInterval(), 1500);
    store.SetSPListRefreshTimeInterval("0");
    EXPECT_EQ(store.GetSPListRefreshTimeInterval(), 300000);
    EXPECT_EQ(store.TakePendingLogLines().size(), 1u);
    EXPECT_NE(File().find("<SPInstallListRefreshTimeInterval>300000<"), std::string::npos) << "memory only";
}

} // namespace
} // namespace kolt_sdk::orchestrator
