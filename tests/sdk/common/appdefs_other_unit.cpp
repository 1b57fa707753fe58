// A second translation unit: its copies of the constants are its own.
#include "sdk/common/appdefs.h"

const std::string* OtherUnitCiscoJabber() {
    return &kolt_sdk::appdefs::softphonestrings::CISCO_JABBER_STRING;
}

extern const std::string g_otherUnitTelephony;

// Built during this unit's static initialisation, from constants the header built just before.
const std::string g_otherUnitTelephony =
    kolt_sdk::appdefs::softphonestrings::MS_SFB_SP_STRING + "|" + kolt_sdk::appdefs::softphonestrings::CHIME_SP_STRING;
