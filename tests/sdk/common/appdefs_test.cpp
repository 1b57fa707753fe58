#include <gtest/gtest.h>

#include "sdk/common/appdefs.h"

namespace {

using namespace kolt_sdk::appdefs;

// Names of files on disk: installed services and the desktop application find them by these.
TEST(AppDefsTest, NamesOfTheServiceFiles) {
    EXPECT_EQ(PDSFILENAME, "/config.dat"); // appended to a folder path
    EXPECT_EQ(tandrevelstrings::SOFTPHONE_INFO_FILENAME, "SoftphoneInfo.dat");
    EXPECT_EQ(SDK_PLIST_FILE_PATH, "/Library/Application Support/KOLT/KOLTSDK/KOLTSDK.app/Contents/Info.plist");
    EXPECT_EQ(RAINBOW_SDK_PATH, "/Applications/Rainbow.app/Contents/Frameworks/KOLTSDK.framework");
}

// The softphone priority file spells this name in UTF-8; the sign must be the same two bytes here.
TEST(AppDefsTest, RegisteredSignAsThePriorityFileHoldsIt) {
    const std::string& name = softphonestrings::AVAYA_ONEX_IP_SF_STRING;
    ASSERT_EQ(name.size(), 26u);
    EXPECT_EQ(name.substr(0, 11), "Avaya one-X");
    EXPECT_EQ(static_cast<unsigned char>(name[11]), 0xC2u);
    EXPECT_EQ(static_cast<unsigned char>(name[12]), 0xAEu);
    EXPECT_EQ(name.substr(13), " Communicator");
}

} // namespace
