// Reading settings files whatever stands at their path, keeping unusable ones aside, and the
// nesting checks that run before the recursive readers.

#include "sdk/orchestrator/bl_config_defs.h"
#include "sdk/orchestrator/settings_file.h"
#include "sdk/orchestrator/xml_file.h"

#include "tests/sdk/orchestrator/settings_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tinyxml.h>

#include <filesystem>
#include <regex>

namespace kolt_sdk::orchestrator {
namespace {

using settings_test::AsideCopies;
using settings_test::Nested;
using settings_test::ReadFile;
using settings_test::TempRoot;
using settings_test::WriteFile;
using State = SettingsFileStatus::State;

// Something made at a path, and what reading it must report.
struct FileCase {
    // Printed with each failed check, so the failing case can be told from its neighbours in the
    // loop.
    std::string name;
    std::function<void(const std::string&)> make;
    State state;
    // Compared as the exact text; it is empty for a file that was read and for one that is
    // missing.
    std::string problem;
};

// TempRoot leaves the data folder uncreated, so SetUp makes it; the cases then put their objects
// straight at Path().
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { root.makeDataFolder(); }
    std::string Path() const { return root.dataFile("settings.json"); }
    TempRoot root;
};

// A read has three outcomes: Read, Missing and Unusable. An empty file counts as read, and a
// dangling link counts as missing because the read follows it to a target that does not exist.
TEST_F(SettingsFileTest, ReadsOnlyRegularFilesAndNeverWaits) {
    const FileCase cases[] = {
        {"file", [](const std::string& p) { WriteFile(p, "{\"a\": \"b\"}"); }, State::Read, ""},
        {"empty file", [](const std::string& p) { WriteFile(p, ""); }, State::Read, ""},
        {"nothing", [](const std::string&) {}, State::Missing, ""},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, State::Unusable,
         "not a regular file"},
        // Opening it for reading would wait for a writer.
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, State::Unusable, "not a regular file"},
        {"dangling link", [](const std::string& p) { std::filesystem::create_symlink("/nonexistent/x", p); },
         State::Missing, ""},
    };
    for (const FileCase& c : cases) {
        // The object of the case before has to go first, as mkfifo, create_directory and
        // create_symlink fail on a path that is taken. remove_all takes folders too, and removes a
        // link itself rather than its target.
        std::filesystem::remove_all(Path());
        c.make(Path());
        // The old content shows that text is emptied even when nothing could be read.
        std::string text = "stale";
        SettingsFileStatus status = ReadSettingsFile(Path(), text);
        EXPECT_EQ(status.state, c.state) << c.name;
        EXPECT_EQ(status.problem, c.problem) << c.name;
        // ReadFile runs only for the Read cases, since opening the FIFO here would make the test
        // itself wait for a writer.
        EXPECT_EQ(text, c.state == State::Read ? ReadFile(Path()) : "") << c.name;
    }
    std::string text;
    // A parent folder that does not exist and, below, a parent that is a plain file both count as
    // a missing file, not an unusable one.
    EXPECT_EQ(ReadSettingsFile(root.dataFile("no-folder/settings.json"), text).state, State::Missing);
    WriteFile(root.dataFile("plain"), "x");
    EXPECT_EQ(ReadSettingsFile(root.dataFile("plain/settings.json"), text).state, State::Missing);
}

TEST_F(SettingsFileTest, SetAsideKeepsTheBytesAndTheNewestCopies) {
    std::vector<std::string> names;
    // Five rounds are two more than the default number of copies kept, so "bad 0" and "bad 1" must
    // be gone at the end and "bad 2" to "bad 4" remain.
    for (int i = 0; i < 5; ++i) {
        WriteFile(Path(), "bad " + std::to_string(i));
        std::string error;
        std::string aside = SetAsideUnusableFile(Path(), error);
        ASSERT_FALSE(aside.empty()) << error;
        EXPECT_EQ(error, "");
        EXPECT_FALSE(std::filesystem::exists(Path()));
        EXPECT_EQ(ReadFile(aside), "bad " + std::to_string(i));
        names.push_back(std::filesystem::path(aside).filename().string());
    }
    // "<name>.bad-YYYYMMDDTHHMMSSZ", and a copy made within the same second sorts after the earlier one.
    for (const auto& name : names) {
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(settings\.json\.bad-\d{8}T\d{6}Z(-\d{3})?)"))) << name;
    }
    // names is in order of creation and AsideCopies in name order, so this equality also shows
    // that sorting by name puts the newest copies last.
    EXPECT_EQ(AsideCopies(root, "settings.json"), std::vector<std::string>(names.end() - 3, names.end()));

    // A folder goes aside whole.
    std::filesystem::create_directories(Path() + "/inside");
    std::string error;
    // The last argument is the number of copies to keep: with 1, the folder just moved pushes out
    // the three earlier copies and stands alone in the list.
    std::string aside = SetAsideUnusableFile(Path(), error, 1);
    ASSERT_FALSE(aside.empty()) << error;
    EXPECT_TRUE(std::filesystem::is_directory(aside + "/inside"));
    EXPECT_EQ(AsideCopies(root, "settings.json"), std::vector<std::string>{std::filesystem::path(aside).filename()});
}

// A failed move is told by the empty return value, and error then holds the system's text for the
// reason.
TEST_F(SettingsFileTest, SetAsideOfNothingFails) {
    std::string error;
    EXPECT_EQ(SetAsideUnusableFile(Path(), error), "");
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_TRUE(AsideCopies(root, "settings.json").empty());
}

TEST(JsonNestingTest, CountsObjectsAndArraysOutsideStrings) {
    struct Case {
        std::string json;
        bool within;
    };
    // The limit is 64 levels, with objects and arrays counted together: 32 pairs of an object and
    // an array make exactly 64 and pass, 33 pairs make 66 and fail.
    const Case cases[] = {
        {"", true},
        {"{}", true},
        {Nested(64, "[", "]"), true},
        {Nested(65, "[", "]"), false},
        {Nested(32, "{\"a\":[", "]}"), true},
        {Nested(33, "{\"a\":[", "]}"), false},
        {"[" + Nested(64, "[", "]") + "]", false},
        {Nested(64, "[", "]") + Nested(64, "[", "]"), true},  // siblings, not deeper
        {"[\"" + std::string(100, '[') + "\"]", true},        // inside a string
        {"[\"\\\"" + std::string(100, '[') + "\"]", true},    // after an escaped quote, still inside
        {"[\"\\\\\"" + std::string(100, '[') + "]", false},   // the string ended after an escaped backslash
        {std::string(64, ']') + Nested(65, "[", "]"), false}, // stray closers do not buy depth
        {std::string(100000, '['), false},
    };
    // Only the first 80 characters are printed, as the longest text has 100000.
    for (const Case& c : cases) EXPECT_EQ(IsJsonNestingWithin(c.json), c.within) << c.json.substr(0, 80);
}

TEST(JsonNestingTest, ReaderRefusesDeepTextInsteadOfCrashing) {
    boost::property_tree::ptree tree;
    tree.put("kept", "yes");
    EXPECT_FALSE(GetConfigJsonPtree(tree, std::string(100000, '[')));
    EXPECT_FALSE(GetConfigJsonPtree(tree, Nested(65, "[", "]")));
    EXPECT_FALSE(IsValidJsonData(Nested(100000, "{\"a\":", "}")));
    // The refused texts above must leave the tree as it was. This is checked before the accepted
    // read below, which may change the tree.
    EXPECT_EQ(tree.get<std::string>("kept"), "yes");
    EXPECT_TRUE(GetConfigJsonPtree(tree, Nested(64, "[", "]")));
}

// The check must agree with TinyXML on where an element starts and ends. If it took the closing
// tag inside a comment for a real one, 65 nested elements would look one level deep and reach the
// recursive reader.
TEST(XmlNestingTest, CountsElementsAsTheReaderSeesThem) {
    struct Case {
        std::string xml;
        bool within;
    };
    // The declaration uses up no level: 64 elements after it still pass.
    const std::string decl = "<?xml version=\"1.0\" ?>";
    const Case cases[] = {
        {"", true},
        {decl + Nested(64, "<a>", "</a>"), true},
        {decl + Nested(65, "<a>", "</a>"), false},
        {decl + Nested(65, "<a x='1' y=\"2\">", "</a>"), false},
        {"<r>" + std::string(200, ' ') + Nested(63, "<a/>", "") + "</r>", true}, // empty elements nest nothing
        {Nested(65, "<a b='/>'>", "</a>"), false},       // "/>" inside a value does not close the element
        {Nested(65, "<a b=/ >", "</a>"), false},         // nor does a slash that is not right before ">"
        {Nested(65, "<a><!-- </a> -->", "</a>"), false}, // nor a closing tag in a comment
        {Nested(65, "<a><![CDATA[</a>]]>", "</a>"), false},
        {Nested(65, "<\xC3\xA4>", "</\xC3\xA4>"), false}, // names may start with any byte above ASCII
        {Nested(65, "<_>", "</_>"), false},
        {Nested(100, "<!-- <a> -->", ""), true},
        {Nested(100, "<?pi <a> ?>", ""), true},
        {Nested(100, "< a>", ""), true}, // no element: the reader takes it as unknown up to ">"
        {std::string(40000, '<') + "a>", true},
        {Nested(40000, "<a>", ""), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsXmlNestingWithin(c.xml), c.within) << c.xml.substr(0, 80);
}

// A file that reads well can still be unusable as XML: the empty file is Read for ReadSettingsFile
// but Unusable here. The deep file is well formed, so its problem names the nesting and not a
// parse error.
TEST_F(SettingsFileTest, XmlLoadTellsWhyAFileIsUnusable) {
    const FileCase cases[] = {
        {"file", [](const std::string& p) { WriteFile(p, "<r>\r\n<a>x</a>\r</r>"); }, State::Read, ""},
        {"deep", [](const std::string& p) { WriteFile(p, Nested(40000, "<a>", "</a>")); }, State::Unusable,
         "nested deeper than 64 levels"},
        {"garbage", [](const std::string& p) { WriteFile(p, "<r><a></r>"); }, State::Unusable,
         "not XML: Error reading end tag. (line 1)"},
        {"empty", [](const std::string& p) { WriteFile(p, ""); }, State::Unusable,
         "not XML: Error document empty. (line 0)"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, State::Unusable,
         "not a regular file"},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, State::Unusable, "not a regular file"},
        {"nothing", [](const std::string&) {}, State::Missing, ""},
    };
    for (const FileCase& c : cases) {
        std::filesystem::remove_all(Path());
        c.make(Path());
        // A new document for each case keeps the content and error state of one load out of the
        // next.
        TiXmlDocument document;
        SettingsFileStatus status = LoadXmlDocument(document, Path());
        EXPECT_EQ(status.state, c.state) << c.name;
        EXPECT_EQ(status.problem, c.problem) << c.name;
    }
    // Line ends as TinyXML's own file loading leaves them.
    WriteFile(Path(), "<r><![CDATA[a\r\nb\rc]]></r>");
    TiXmlDocument document;
    ASSERT_TRUE(LoadXmlDocument(document, Path()).read());
    ASSERT_NE(document.FirstChildElement("r"), nullptr);
    // Both the "\r\n" and the lone "\r" arrive as "\n". The text stands in CDATA because TinyXML
    // folds white space in ordinary text by default, which would hide the line ends.
    EXPECT_STREQ(document.FirstChildElement("r")->GetText(), "a\nb\nc");
}

} // namespace
} // namespace kolt_sdk::orchestrator
