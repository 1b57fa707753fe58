#pragma once

#include "platform/logkeeper/log_manager.h"
#include "sdk/orchestrator/bl_config_defs.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kolt_sdk::orchestrator {

// Translates between the desktop application's busylight form (flat JSON object of strings,
// colours as names or "r,g,b") and the service's `BLConfigValues`. Stateless apart from its log.
class CBLConfigConverter {
public:
    explicit CBLConfigConverter(std::shared_ptr<logmanager::ILogManager> logManager);
    virtual ~CBLConfigConverter() = default;

    // Applies the form to `values`; `status` receives one "SUCCESS"/"FAILURE" per handled key.
    // False when the text is not JSON (nothing is touched) or the status comes out empty.
    bool ConvertWVConfigToKoltSdk(const std::string& wvJson, BLConfigValues& values, std::string& status) const;
    // The settings in the desktop application's form; empty when a colour cannot be expressed.
    std::string GetWVConfigFromKoltSdk(const BLConfigValues& values) const;

    bool MapWVConfigColorToKoltConfigColor(const std::string& wvColor, std::string& koltColor) const;
    bool MapKoltConfigColorToWVConfigColor(const std::string& koltColor, std::string& wvColor) const;

    void FetchCallStateFromWVConfig(const boost::property_tree::ptree& wvConfig, std::string_view ledPattern,
                                    BLConfigValues& values, boost::property_tree::ptree& status) const;
    void FetchPresenceStateFromWVConfig(const boost::property_tree::ptree& wvConfig, BLConfigValues& values,
                                        boost::property_tree::ptree& status) const;
    std::string GetLEDColor(const boost::property_tree::ptree& wvConfig, const std::string& key,
                            boost::property_tree::ptree& status) const;
    std::string GetConfigValue(const boost::property_tree::ptree& wvConfig, const std::string& key,
                               boost::property_tree::ptree& status) const;

private:
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
};

// "r,g,b" (decimal 0..255 each) to "#rrggbb" in lower case; `hex` is untouched on failure.
bool ConvertRGBToHex(const std::string& rgb, std::string& hex);
// "#rrggbb" or "rrggbb" (either case) to "r,g,b".
bool ConvertHexToRGBColor(const std::string& hex, std::string& rgb);
// Lower-case hex with at least two digits; negative values as their 32-bit two's complement.
std::string Decimal2Hex(int32_t value);

} // namespace kolt_sdk::orchestrator
