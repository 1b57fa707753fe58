#pragma once

#include <cstdint>
#include <string>

namespace kolt_sdk::sfclassdefs {

// One supported or installed softphone, made by the softphone hub and shared through shared pointers.
class CSoftphoneInfo {
public:
    std::string name;            // key under which the hub lists it; "Softphone::" for the generic kind
    std::string secondText;      // copied into the UI record, never shown
    std::string version;         // installed version
    std::string genericIdentity; // identity of a softphone of the generic kind
    bool available = false;      // can be used now: installed, present or logged in
    bool loggedIn = false;       // last login state an adapter reported
    int32_t priority = 0;        // position in the priority table, from 1
    bool installed = false;      // a scan found its application; never cleared
    bool telephony = false;      // one of the telephony softphones
    std::string vendor;          // from the softphone priority file
};

} // namespace kolt_sdk::sfclassdefs
