/*
 * Checks how the data manager turns the softphone priority file into a map from priority number to
 * a name and vendor pair. Each test puts something at the file's path, or leaves it free, then
 * asks the store and compares the map and what is on disk afterwards. A missing file is written
 * with the default table of 44 entries; an existing one is only read, and its entries are numbered
 * from 1 in file order. Anything unusable gives an empty map and stays where it is, with one line
 * left among the pending log lines.
 */
#include "sdk/orchestrator/sdk_data_manager.h"

#include "tests/sdk/orchestrator/settings_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kolt_sdk::orchestrator {
namespace {

using settings_test::ReadFile;
using settings_test::TempRoot;
using settings_test::WriteFile;

using Entry = std::map<std::string, std::string>;

// There is no SetUp that makes the data folder: the store has to create it when it is built, as
// the tests write into it or expect a file there at once.
class PriorityFileTest : public ::testing::Test {
protected:
    std::string Path() const { return root.dataFile("SoftphoneInfo.dat"); }

    // Declared before store, so the temporary root exists when the store is built and is removed
    // only after the store is gone.
    TempRoot root;
    CSDKDataManager store{1};
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(PriorityFileTest, FirstStartWritesTheVendorTable) {
    auto priorities = store.GetSoftphoneNameAndPriorityFromFile();
    // The lookups below use operator[], which adds an empty entry for a missing key, so the size
    // is checked before them.
    ASSERT_EQ(priorities.size(), 44u);
    // 44 different whole numbers from 1 to 44 leave no gap, so the two ends prove the numbering.
    EXPECT_EQ(priorities.begin()->first, 1);
    EXPECT_EQ(priorities.rbegin()->first, 44);
    EXPECT_EQ(priorities[1], (Entry{{"3CX Webclient", "3CX"}}));
    EXPECT_EQ(priorities[12], (Entry{{"Avaya one-X Agent", "Avaya Inc"}}));
    // In byte order the space of "one-X Agent" (0x20) comes before the first byte of the sign
    // (0xC2), hence 12 and 13. In the same way the lower-case "quorvalinde" comes after "Zoom".
    EXPECT_EQ(priorities[13], (Entry{{"Avaya one-X\xC2\xAE Communicator", "Avaya Inc"}}));
    EXPECT_EQ(priorities[35], (Entry{{"Softphone::", "UnKnown"}}));
    EXPECT_EQ(priorities[43], (Entry{{"Zoom", "Zoom"}}));
    EXPECT_EQ(priorities[44], (Entry{{"quorvalinde SoftwarePhone", "quorvalinde"}}));

    // Names in byte order, so the default priorities follow it.
    for (int i = 1; i < 44; ++i) EXPECT_LT(priorities[i].begin()->first, priorities[i + 1].begin()->first) << i;

    std::string file = ReadFile(Path());
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<PaVikApp>\n    <SoftPhoneInfo>\n"
                         "        <SoftPhone>\n"
                         "            <SoftphoneKey>3CX Webclient</SoftphoneKey>\n"
                         "            <VendorName>3CX</VendorName>\n"
                         "        </SoftPhone>\n",
                         0),
              0u);
    EXPECT_EQ(Occurrences(file, "<SoftPhone>"), 44u);
    EXPECT_NE(file.find("<SoftphoneKey>Avaya one-X\xC2\xAE Communicator</SoftphoneKey>"), std::string::npos);
    EXPECT_TRUE(file.ends_with("        </SoftPhone>\n    </SoftPhoneInfo>\n</PaVikApp>\n"));
}

TEST_F(PriorityFileTest, EditedFileGivesPrioritiesInFileOrder) {
    WriteFile(Path(), R"(<?xml version="1.0" encoding="utf-8" ?>
<PaVikApp><SoftPhoneInfo>
  <SoftPhone><SoftphoneKey>Zoom</SoftphoneKey><VendorName>Zoom</VendorName></SoftPhone>
  <Comment>skipped</Comment>
  <SoftPhone><SoftphoneKey>Bria</SoftphoneKey><VendorName>CounterPath</VendorName></SoftPhone>
  <SoftPhone><VendorName>Cisco</VendorName><SoftphoneKey>Webex</SoftphoneKey></SoftPhone>
  <SoftPhone/>
  <SoftPhone><SoftphoneKey>Zoom</SoftphoneKey><VendorName/></SoftPhone>
</SoftPhoneInfo></PaVikApp>
)");
    auto priorities = store.GetSoftphoneNameAndPriorityFromFile();
    // Comment takes no number. In the third SoftPhone the vendor stands before the key, and both
    // come out empty, as for the empty element after it. Both still use up a priority, and the
    // second Zoom gets its own, 5.
    SoftphonePriorityMap expected = {
        {1, {{"Zoom", "Zoom"}}}, {2, {{"Bria", "CounterPath"}}}, {3, {{"", ""}}}, {4, {{"", ""}}}, {5, {{"Zoom", ""}}},
    };
    EXPECT_EQ(priorities, expected);
}

TEST_F(PriorityFileTest, ForeignFilesGiveNothingAndStayUnchanged) {
    for (const std::string& text :
         {std::string("<Other><SoftPhoneInfo/></Other>"),
          std::string("<PaVikApp><Extra/><SoftPhoneInfo><SoftPhone><SoftphoneKey>Zoom</SoftphoneKey></SoftPhone>"
                      "</SoftPhoneInfo></PaVikApp>"),
          std::string("<PaVikApp><SoftPhoneInfo>")}) {
        WriteFile(Path(), text);
        EXPECT_TRUE(store.GetSoftphoneNameAndPriorityFromFile().empty()) << text;
        // Only a missing file is filled with the default table; a foreign one must keep its bytes.
        EXPECT_EQ(ReadFile(Path()), text);
    }
}

// Unlike the settings file, an unusable priority file is never replaced: it gives no priorities,
// stays as it is, and the reason waits for the log.
TEST_F(PriorityFileTest, UnusableFilesGiveNothingStayAndAreReported) {
    auto cases = settings_test::BadFilesOf(settings_test::Nested(40000, "<PaVikApp>", "</PaVikApp>"),
                                           "<PaVikApp><SoftPhoneInfo><SoftPhone>\xff</SoftPhoneInfo></PaVikApp>");
    cases.push_back({"foreign root", [](const std::string& p) { WriteFile(p, "<Other><SoftPhoneInfo/></Other>"); },
                     "<Other><SoftPhoneInfo/></Other>"});
    for (const auto& bad : cases) {
        std::filesystem::remove_all(Path());
        bad.make(Path());
        // Drops the lines left by the store's start or the case before, so the single line counted
        // below comes from this read.
        store.TakePendingLogLines();

        EXPECT_TRUE(store.GetSoftphoneNameAndPriorityFromFile().empty()) << bad.name;
        // Only regular files have bytes to compare; for the folder and the FIFO it is enough that
        // no regular file took their place.
        if (!bad.bytes.empty()) {
            EXPECT_EQ(ReadFile(Path()), bad.bytes) << bad.name;
        } else {
            EXPECT_FALSE(std::filesystem::is_regular_file(Path())) << bad.name;
        }
        EXPECT_TRUE(settings_test::AsideCopies(root, "SoftphoneInfo.dat").empty()) << bad.name;
        auto lines = store.TakePendingLogLines();
        ASSERT_EQ(lines.size(), 1u) << bad.name;
        // The reason between the brackets differs by case, so only the fixed text on both sides is
        // compared.
        EXPECT_EQ(lines[0].rfind("Softphone priority file " + Path() + " is unusable (", 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("): no softphone priorities, the file stays as it is")) << lines[0];
    }
}

// The same store answers 1 and then 44, so a call reads the file anew and does not repeat an
// earlier answer.
TEST_F(PriorityFileTest, DeletedFileIsRecreated) {
    WriteFile(Path(), "<PaVikApp><SoftPhoneInfo><SoftPhone><SoftphoneKey>Zoom</SoftphoneKey>"
                      "<VendorName>Zoom</VendorName></SoftPhone></SoftPhoneInfo></PaVikApp>");
    EXPECT_EQ(store.GetSoftphoneNameAndPriorityFromFile().size(), 1u);
    std::filesystem::remove(Path());
    EXPECT_EQ(store.GetSoftphoneNameAndPriorityFromFile().size(), 44u);
}

// A folder at the path counts as something present, so the default table is not written.
TEST_F(PriorityFileTest, FolderInPlaceOfTheFileGivesNothing) {
    std::filesystem::create_directories(Path());
    EXPECT_TRUE(store.GetSoftphoneNameAndPriorityFromFile().empty());
    EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

// With nowhere to write the default table, the call returns an empty map and not the 44 defaults.
TEST_F(PriorityFileTest, MissingFolderGivesNothing) {
    std::filesystem::remove_all(root.dataFolder());
    EXPECT_TRUE(store.GetSoftphoneNameAndPriorityFromFile().empty());
}

} // namespace
} // namespace kolt_sdk::orchestrator
