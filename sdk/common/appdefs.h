#pragma once

// Service-wide constants. Every constant has internal linkage: each source file that includes this header
// holds its own copy, built before that file's other namespace-scope objects, so static initialisers of
// any file may use them. The Windows registry names of softphones are not carried: nothing on this
// platform looks them up.

#include <string>

#include "sdk/base/path_provider.h"

namespace kolt_sdk::appdefs {

// State of one call; the sequence logger writes the enumerator's name.
enum CallState {
    CALL_RINGING_STATE = 0,
    CALL_ACTIVE_STATE = 1,
    CALL_HOLD_STATE = 2,
    CALL_FAILED_STATE = 3,
    CALL_REJECTED_STATE = 4,
    CALL_ENDED_STATE = 5,
    CALL_UNKNOWN_STATE = 6,
};

// Call-event numbers: what a softphone's call request means to the device library. The numbers are
// shared with the softphones' bridges; the gaps are numbers no bridge uses.
enum Events {
    EVENT_INCOMING_CALL = 1,
    EVENT_CALL_ACCEPTED = 2,
    EVENT_CALL_REJECTED = 3,
    EVENT_CALL_ENDED = 5,
    EVENT_CALL_HELD = 6,
    EVENT_CALL_RESUMED = 7,
    EVENT_OUTGOING_CALL = 10,
    EVENT_CALL_FAILED = 12,
    EVENT_DND_INCOMING_CALL_ACCEPTED = 14,
};

// Absolute service paths; CPathProvider::Resolve places them under the service root.
const std::string SDK_PLIST_FILE_PATH =
    std::string(common_utils::SERVICE_DATA_FOLDER) + "KOLTSDK.app/Contents/Info.plist";
const std::string PDSFILENAME = "/config.dat";
const std::string RAINBOW_SDK_FRAMEWORK = "KOLTSDK.framework";
const std::string RAINBOW_SDK_PATH = "/Applications/Rainbow.app/Contents/Frameworks/" + RAINBOW_SDK_FRAMEWORK;
const std::string WV_SDK_PLIST_FILE_PATH = "/Library/Application Support/Vexa/Vexadesk/VEXASDK/Info.plist";

namespace tandrevelstrings {
// The backslashes belong to the values.
const std::string CONFIG_FOLDER_NAME = "SDKCore";
const std::string DEFAULT_BRAND_NAME = "VEXASDK";
const std::string OUTDATED_ORGANIZATION_FOLDER_NAME = "\\Holmgardia\\";
const std::string ORGANIZATION_FOLDER_NAME = "\\VEXASDK\\";
const std::string CRASH_REPORT_FOLDER_NAME = "\\CrashReports\\";
const std::string ACTIVE_DEVICE_INFO_FILENAME = "\\activeDevice.txt";
const std::string SOFTPHONE_INFO_FILENAME = "SoftphoneInfo.dat";
const std::string TRANSLATED_SF_STATES_FILENAME = "\\StateTranslation\\CiscoJabberStates.dat";
const std::string TRANSLATED_MSTEAM_SF_STATES_FILENAME = "\\StateTranslation\\MSTeamStates.dat";
} // namespace tandrevelstrings

namespace softphonestrings {
const std::string DEFAULT_SOFTPHONE_ID = "Unknown Softphone";
const std::string SF_NONE_SELECTED_ID = "None";
const std::string SF_3CX_REG_STR = "3CXPhone for Windows";
const std::string SF_AVAYAONEX_REG_STR = "Avaya one-X\xAE"
                                         " Communicator"; // the sign as the single byte 0xAE
const std::string SF_AVAYAONEX_COMM_STR = SF_AVAYAONEX_REG_STR;
const std::string SF_SAMETIME_REG_STR = "IBM Sametime Connect";
const std::string SF_BROADSOFT_REG_STR = "UC-One";
const std::string THREE_CX_SF_STRING = "3CXPhone for Windows";
const std::string CISCO_JABBER_STRING = "Cisco Jabber";
const std::string SAMETIME_IP_SF_STRING = "IBM Sametime";
const std::string CISCO_IP_COMM_SF_STRING = "Cisco IP Communicator";
const std::string AVAYA_ONEX_IP_SF_STRING = "Avaya one-X\xC2\xAE"
                                            " Communicator"; // the sign in UTF-8
const std::string AVAYA_COMM_IP_SF_STRING = "Avaya Communicator";
const std::string AVAYA_ONEX_AGENT_SF_STRING = "Avaya one-X Agent";
const std::string AVAYA_COMM_LYNC_SF_STRING = "Avaya Communicator for Microsoft Lync";
const std::string AVAYA_AURA_AGENT_DESKTOP_SF_STRING = "Avaya Aura Agent Desktop";
// Brand names of rebranded builds of the Telepo client.
const std::string TELEPO_REBRANDED_MARLEY_STRING = "Marley Comms";
const std::string TELEPO_REBRANDED_3FRONT_STRING = "3FrontOffice";
const std::string TELEPO_REBRANDED_3KONTAKT_STRING = "3Kontakt";
const std::string TELEPO_REBRANDED_IPX_STRING = "IPX Circle";
const std::string TELEPO_REBRANDED_CIRCLECLOUD_STRING = "Circle Cloud Comms";
const std::string TELEPO_REBRANDED_ORANGECLOUD_STRING = "Orange Cloud Telephony";
const std::string TELEPO_REBRANDED_BREDBRAND2_STRING = "Bredband2";
const std::string TELEPO_REBRANDED_CLOUDOFFICEUC_STRING = "Cloud Office UC";
const std::string TELEPO_REBRANDED_UCAAS_STRING = "ucaas_dstny";
const std::string TELEPO_REBRANDED_D4SP_STRING = "D4SP";
const std::string TELEPO_REBRANDED_COMONE_STRING = "Comone";
const std::string TELEPO_REBRANDED_INVISION_STRING = "Invision Connect";
const std::string TELEPO_REBRANDED_TDK_STRING = "TDK & Konnekta";
const std::string TELEPO_REBRANDED_D4SPDSTNY_STRING = "d4sp_dstny";
const std::string TELEPO_REBRANDED_RINGUPME_STRING = "Ringupme";
const std::string TELEPO_REBRANDED_NADD_STRING = "Nadd";
const std::string TELEPO_REBRANDED_EASYCLASSIC_STRING = "Easyclassic";
const std::string TELEPO_REBRANDED_NORTEL_STRING = "Nortel";
const std::string TELEPO_REBRANDED_SAGA_STRING = "Saga";
const std::string TELEPO_REBRANDED_NORTELBN_STRING = "NortelBN";
const std::string TELEPO_REBRANDED_GAMMA_STRING = "Gamma";
const std::string TELEPO_REBRANDED_CLOUDBERRY_STRING = "Cloudberry";
const std::string TELEPO_REBRANDED_EVA_STRING = "Eve";
const std::string TELEPO_REBRANDED_IAMEVE_STRING = "iameve";
const std::string TELEPO_REBRANDED_NOWREACH_STRING = "Now Reach";
const std::string TELEPO_REBRANDED_ESSENTIAL_STRING = "Essential";
const std::string TELEPO_REBRANDED_OMCONNECT_STRING = "OM Connect";
const std::string TELEPO_REBRANDED_SETERA_STRING = "Setera Cloud";
const std::string TELEPO_REBRANDED_ONECLOUD_STRING = "OneCloud";
const std::string TELEPO_REBRANDED_MYUC_STRING = "MyUC";
const std::string TELEPO_REBRANDED_TELE2VAXEL_STRING = "Tele2 V\xC3\xA4"
                                                       "xel";
const std::string TELEPO_REBRANDED_TELE2PRO_STRING = "Tele2 Pro";
const std::string TELEPO_REBRANDED_TELE2TEAMER_STRING = "Tele2 Teamer";
const std::string TELEPO_REBRANDED_TELEPROFFS_STRING = "Teleproffs";
const std::string TELEPO_REBRANDED_PMR_STRING = "PMR";
const std::string TELEPO_REBRANDED_COM7_STRING = "Com7";
const std::string TELEPO_REBRANDED_CALLGUIDE_STRING = "Callguide";
const std::string TELEPO_REBRANDED_TELIAMUCA_STRING = "Telia Muca";
const std::string TELEPO_REBRANDED_TELIA_STRING = "Telia";
const std::string TELEPO_REBRANDED_TELIAPLUS_STRING = "Telia Plus";
const std::string TELEPO_REBRANDED_TELIAVIP_STRING = "Telia VIP";
const std::string TELEPO_REBRANDED_TELIATOUCHPOINT_STRING = "Telia Touchpoint Experience";
const std::string TELEPO_REBRANDED_TELIATOUCHPOINTDK_STRING = "Telia Touchpoint DK";
const std::string TELEPO_REBRANDED_TELIATOUCHPOINTFI_STRING = "Telia Touchpoint FI";
const std::string TELEPO_REBRANDED_TELIATOUCHPOINTSE_STRING = "Telia Touchpoint SE";
const std::string TELEPO_REBRANDED_TRUST_STRING = "Trust";
const std::string TELEPO_REBRANDED_CHECKCOM_STRING = "CheckComm";
const std::string TELEPO_REBRANDED_YOODLE_STRING = "Yoodle";
const std::string TELEPO_REBRANDED_TELEPOUK_STRING = "Telepo UK";

const std::string TELEPO_SF_STRING = "Dstny";
const std::string SWYX_SF_STRING = "SwyxIt!";
const std::string NETPHONE_CLIENT_SF_STRING = "NetPhone Client";
const std::string BROADSOFT_SF_STRING = "Communicator";
const std::string BROADSOFT_UCONE_STRING = "BroadSoft UC-One";
const std::string AVAYA_EQUINOX_SF_STRING = "Avaya Workplace";
const std::string AVAYA_IX_WORKPLACE_SF_STRING = "Avaya IX Workplace";
const std::string AVAYA_EQUINOX_SF_EXE_STRING = "Avaya Equinox.exe";
const std::string AVAYA_IX_WORKPLACE_SF_EXE_STRING = "Avaya IX Workplace.exe";
const std::string SF_SDKDEMO_DISPLAY_STR = "Holmgardia Softphone DemoApp";
const std::string SF_SDKDEMO_REG_STR = "Holmgardia Softphone SDK Demo App";
const std::string SF_UNSUPPORTED_SF_DISPLAY_STR = "UnsupportedSF";
const std::string OTHER_SF_DISPLAY_STR = "Other Softphones";
const std::string MS_LYNC_SP_STRING = "Microsoft Lync";
const std::string MS_SFB_SP_STRING = "Skype for Business";
const std::string SOFTPHONE_STR = "Softphone::";
const std::string MICROSOFT_TEAMS_SP_STRING = "Microsoft Teams";
const std::string ZOOM_SP_STRING = "Zoom";
const std::string ZOOM_SP_INSTALLED_STRING = "zoom.us";
const std::string CISCO_WEBEX_STRING = "Webex";
const std::string CHIME_SP_STRING = "Amazon Chime";
const std::string FUZE_SP_STRING = "Fuze";
const std::string EIGHTxEIGHT_SP_STRING = "8x8 Virtual Office";
const std::string AVAYA_EQUINOX_STRING = "Avaya Equinox";
const std::string AVAYA_IX_WORKPLACE_STRING = "Avaya IX Workplace";
const std::string AVAYA_WORKPLACE_STRING = "Avaya Workplace";
} // namespace softphonestrings

namespace errorstrings {
const std::string HS_DEFAULT_HS_NOT_FOUND = ":Default headset object not found";
const std::string CALL_OBJECT_NOT_FOUND = ":Call object not found";
const std::string HEADSET_OBJECT_NOT_FOUND = "Headset object not found";
const std::string SF_INSTANCE_NOT_FOUND = ":Softphone object not found";
const std::string UNKNOWN_EXCEPTION = ":Unknown Exception";
} // namespace errorstrings

namespace softphoneprocessstrings {
// Windows process names.
const std::string SF_CIPC_PROCESS_NAME_STR = "communicatork9.exe";
const std::string SF_AVAYA_ONEX_PROCESS_NAME_STR = "onexcui.exe";
const std::string SF_AVAYA_COMM_PROCESS_NAME_STR = "AvayaCommunicator.exe";
const std::string SF_AVAYA_ONEX_AGENT_PROCESS_NAME_STR = "OneXAgentUI.exe";
const std::string SF_SAMETIME_LAUNCHER_PROCESS_NAME_STR = "rcplauncher.exe";
const std::string SF_AVAYA_COMMUNICATOR_MICROSOFT_LYNC_NAME_STR = "CommunicatorForLync2013.exe";
const std::string SF_AVAYA_COMMUNICATOR_MICROSOFT_LYNC_2010_NAME_STR = "CommunicatorForLync2010.exe";
const std::string SF_AVAYA_AURA_AGENT_DESKTOP_PROCESS_NAME_STR = "CCAD.exe";
} // namespace softphoneprocessstrings

} // namespace kolt_sdk::appdefs
