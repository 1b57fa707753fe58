#include <gtest/gtest.h>

#include "sdk/common/appdefs.h"

const std::string* OtherUnitCiscoJabber();
extern const std::string g_otherUnitTelephony;

namespace {

using namespace kolt_sdk::appdefs;

TEST(AppDefsTest, PathsAndFileNames) {
    EXPECT_EQ(SDK_PLIST_FILE_PATH, "/Library/Application Support/KOLT/KOLTSDK/KOLTSDK.app/Contents/Info.plist");
    EXPECT_EQ(PDSFILENAME, "/config.dat");
    EXPECT_EQ(RAINBOW_SDK_PATH, "/Applications/Rainbow.app/Contents/Frameworks/KOLTSDK.framework");
    EXPECT_EQ(tandrevelstrings::SOFTPHONE_INFO_FILENAME, "SoftphoneInfo.dat");
    EXPECT_EQ(tandrevelstrings::OUTDATED_ORGANIZATION_FOLDER_NAME, "\\Holmgardia\\");
    EXPECT_EQ(tandrevelstrings::TRANSLATED_SF_STATES_FILENAME, "\\StateTranslation\\CiscoJabberStates.dat");
    EXPECT_EQ(errorstrings::HEADSET_OBJECT_NOT_FOUND, "Headset object not found");
    EXPECT_EQ(errorstrings::UNKNOWN_EXCEPTION, ":Unknown Exception");
}

TEST(AppDefsTest, BytesOfTheSpecialNames) {
    using namespace softphonestrings;
    ASSERT_EQ(SF_AVAYAONEX_REG_STR.size(), 25u);
    EXPECT_EQ(static_cast<unsigned char>(SF_AVAYAONEX_REG_STR[11]), 0xAEu);
    EXPECT_EQ(SF_AVAYAONEX_COMM_STR, SF_AVAYAONEX_REG_STR);
    ASSERT_EQ(AVAYA_ONEX_IP_SF_STRING.size(), 26u);
    EXPECT_EQ(AVAYA_ONEX_IP_SF_STRING, "Avaya one-X\u00AE Communicator");
    EXPECT_NE(AVAYA_ONEX_IP_SF_STRING, SF_AVAYAONEX_REG_STR);
    EXPECT_EQ(TELEPO_REBRANDED_TELE2VAXEL_STRING, "Tele2 V\u00E4xel");
    EXPECT_EQ(TELEPO_REBRANDED_TELE2VAXEL_STRING.size(), 12u);
    EXPECT_EQ(TELEPO_REBRANDED_EVA_STRING, "Eve");
    EXPECT_EQ(AVAYA_EQUINOX_SF_STRING, "Avaya Workplace");
    EXPECT_EQ(AVAYA_EQUINOX_STRING, "Avaya Equinox");
    EXPECT_EQ(SF_3CX_REG_STR, THREE_CX_SF_STRING);
    EXPECT_EQ(SOFTPHONE_STR, "Softphone::");
    EXPECT_EQ(ZOOM_SP_INSTALLED_STRING, "zoom.us");
    EXPECT_EQ(EIGHTxEIGHT_SP_STRING, "8x8 Virtual Office");
    EXPECT_EQ(TELEPO_SF_STRING, "Dstny");
}

TEST(AppDefsTest, EachUnitHoldsItsOwnCopy) {
    EXPECT_EQ(*OtherUnitCiscoJabber(), softphonestrings::CISCO_JABBER_STRING);
    EXPECT_NE(OtherUnitCiscoJabber(), &softphonestrings::CISCO_JABBER_STRING);
    EXPECT_EQ(g_otherUnitTelephony, "Skype for Business|Amazon Chime");
}

} // namespace
