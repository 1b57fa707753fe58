#include "sdk/orchestrator/bl_config_converter.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

namespace kolt_sdk::orchestrator {

namespace pt = boost::property_tree;
using namespace kolt_sdk::logmanager;

#define BL_LOG(level, text) m_pLogManager->Log(level, __func__, __LINE__, text)

namespace {

bool HasMember(const pt::ptree& object, const std::string& key) {
    return object.find(key) != object.not_found();
}

void AddStatus(pt::ptree& status, const std::string& key, const std::string& word) {
    status.add(key, word);
}

// Appends a member without reading its name as a path: a name may hold ".".
void AddMember(pt::ptree& tree, const std::string& name, const std::string& value) {
    tree.push_back(pt::ptree::value_type(name, pt::ptree(value)));
}

std::vector<std::string> SplitAtComma(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// Leading blanks, an optional sign, then digits up to the first other character.
bool ParseDecimal(const std::string& text, int32_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

} // namespace

CBLConfigConverter::CBLConfigConverter(std::shared_ptr<ILogManager> logManager) : m_pLogManager(std::move(logManager)) {
    BL_LOG(LOG_DEBUG, "BL Config Converter Constructor");
}

bool CBLConfigConverter::ConvertWVConfigToKoltSdk(const std::string& wvJson, BLConfigValues& values,
                                                  std::string& status) const {
    pt::ptree wvConfig;
    if (!GetConfigJsonPtree(wvConfig, wvJson)) {
        BL_LOG(LOG_DEBUG, "Invalid config json : " + wvJson);
        return false;
    }

    pt::ptree statusTree;
    std::string ledPattern;
    if (HasMember(wvConfig, BL_LEDPATTERN_KEY)) ledPattern = GetConfigValue(wvConfig, BL_LEDPATTERN_KEY, statusTree);

    FetchCallStateFromWVConfig(wvConfig, ledPattern, values, statusTree);
    FetchPresenceStateFromWVConfig(wvConfig, values, statusTree);

    auto single = [&](const std::pair<std::string, std::string>& setting, std::string& field) {
        if (!HasMember(wvConfig, setting.first)) return;
        std::string value = GetConfigValue(wvConfig, setting.first, statusTree);
        field = value.empty() ? setting.second : value;
    };

    single(BL_DEFAULT_RINGTONE_CONFIG, values.ringtone);

    if (HasMember(wvConfig, BL_LEDCOLOR_KEY)) {
        std::string value = GetJSONValue(wvConfig, BL_LEDCOLOR_KEY, "");
        if (value == BL_DEFAULT_LEDCOLOR_CONFIG.second) {
            AddStatus(statusTree, BL_LEDCOLOR_KEY, SUCCESS);
        } else {
            value = GetLEDColor(wvConfig, BL_LEDCOLOR_KEY, statusTree);
        }
        values.ledColor = value.empty() ? BL_DEFAULT_LEDCOLOR_CONFIG.second : value;
    }

    single(BL_DEFAULT_RINGINGVOLUME_CONFIG, values.ringingVolume);
    single(BL_DEFAULT_RINGINGPATTERN_CONFIG, values.ringingPattern);
    single(BL_DEFAULT_LEDBRIGHTNESS_CONFIG, values.ledBrightness);
    single(BL_DEFAULT_PRIORITIZE_IM_OVER_CALLSTATE_CONFIG, values.prioritizeIMOverCallStates);

    status = GetJsonString(statusTree);
    return !status.empty();
}

std::string CBLConfigConverter::GetWVConfigFromKoltSdk(const BLConfigValues& values) const {
    pt::ptree wvConfig;

    for (const auto* states : {&values.callStateConfigs, &values.presenceConfigs}) {
        for (const auto& [name, state] : *states) {
            std::string wvColor;
            if (!MapKoltConfigColorToWVConfigColor(state.ledColor, wvColor)) {
                BL_LOG(LOG_WARNING, "Invalid " + name + "State color: " + state.ledColor);
                return {};
            }
            AddMember(wvConfig, name, wvColor);
        }
    }

    AddMember(wvConfig, BL_RINGTONE_KEY, values.ringtone);
    AddMember(wvConfig, BL_RINGINGVOLUME_KEY, values.ringingVolume);
    AddMember(wvConfig, BL_RINGINGPATTERN_KEY, values.ringingPattern);
    AddMember(wvConfig, BL_LEDBRIGHTNESS_KEY, values.ledBrightness);
    AddMember(wvConfig, BL_PRIORITIZE_IM_OVER_CALLSTATE_KEY, values.prioritizeIMOverCallStates);

    if (values.ledColor == BL_DEFAULT_LEDCOLOR_CONFIG.second) {
        AddMember(wvConfig, BL_LEDCOLOR_KEY, values.ledColor);
    } else {
        std::string wvColor;
        if (!MapKoltConfigColorToWVConfigColor(values.ledColor, wvColor)) {
            BL_LOG(LOG_WARNING, "Invalid " + BL_LEDCOLOR_KEY + " :" + values.ledColor);
            return {};
        }
        AddMember(wvConfig, BL_LEDCOLOR_KEY, wvColor);
    }

    if (auto incoming = values.callStateConfigs.find("IncomingCall"); incoming != values.callStateConfigs.end())
        AddMember(wvConfig, BL_LEDPATTERN_KEY, incoming->second.ledPattern);

    return GetJsonString(wvConfig);
}

bool CBLConfigConverter::MapWVConfigColorToKoltConfigColor(const std::string& wvColor, std::string& koltColor) const {
    if (auto named = BL_COLOR_HEXA_MAP.find(wvColor); named != BL_COLOR_HEXA_MAP.end()) {
        koltColor = named->second;
        return true;
    }
    koltColor.clear();
    bool converted = ConvertRGBToHex(wvColor, koltColor);
    BL_LOG(LOG_TRACE, "RGB to Hex: " + wvColor + "->" + koltColor);
    return converted;
}

bool CBLConfigConverter::MapKoltConfigColorToWVConfigColor(const std::string& koltColor, std::string& wvColor) const {
    for (const auto& [name, code] : BL_COLOR_HEXA_MAP) {
        if (code == koltColor) {
            wvColor = name;
            return true;
        }
    }
    wvColor.clear();
    return ConvertHexToRGBColor(koltColor, wvColor);
}

void CBLConfigConverter::FetchCallStateFromWVConfig(const pt::ptree& wvConfig, std::string_view ledPattern,
                                                    BLConfigValues& values, pt::ptree& status) const {
    for (const auto& [name, defaults] : BL_DEFAULT_CALLSTATE_CONFIGS) {
        if (!HasMember(wvConfig, name)) continue;
        std::string color = GetLEDColor(wvConfig, name, status);
        if (color.empty()) color = defaults.ledColor;
        if (auto entry = values.callStateConfigs.find(name); entry != values.callStateConfigs.end()) {
            entry->second.ledColor = color;
        } else {
            BL_LOG(LOG_WARNING, "Call state config not found in the map for : " + name);
        }
    }

    if (ledPattern.empty()) {
        for (const auto& [name, defaults] : BL_DEFAULT_CALLSTATE_CONFIGS) {
            if (auto entry = values.callStateConfigs.find(name); entry != values.callStateConfigs.end())
                entry->second.ledPattern = defaults.ledPattern;
        }
    } else {
        // A call in progress and presenting keep their own patterns.
        for (auto& [name, state] : values.callStateConfigs) {
            if (name != "InaCall" && name != "Presenting") state.ledPattern = std::string(ledPattern);
        }
    }
}

void CBLConfigConverter::FetchPresenceStateFromWVConfig(const pt::ptree& wvConfig, BLConfigValues& values,
                                                        pt::ptree& status) const {
    for (const auto& [name, defaults] : BL_DEFAULT_PRESENCE_CONFIGS) {
        if (!HasMember(wvConfig, name)) continue;
        std::string color = GetLEDColor(wvConfig, name, status);
        if (color.empty()) color = defaults.ledColor;
        if (auto entry = values.presenceConfigs.find(name); entry != values.presenceConfigs.end()) {
            entry->second.ledColor = color;
        } else {
            BL_LOG(LOG_WARNING, "Presence state config not found in the map for : " + name);
        }
    }
}

std::string CBLConfigConverter::GetLEDColor(const pt::ptree& wvConfig, const std::string& key,
                                            pt::ptree& status) const {
    std::string value = GetJSONValue(wvConfig, key, "");
    if (value.empty()) {
        AddStatus(status, key, SUCCESS);
        return {};
    }
    std::string color;
    if (MapWVConfigColorToKoltConfigColor(value, color)) {
        AddStatus(status, key, SUCCESS);
        return color;
    }
    AddStatus(status, key, FAILURE);
    return {};
}

std::string CBLConfigConverter::GetConfigValue(const pt::ptree& wvConfig, const std::string& key,
                                               pt::ptree& status) const {
    std::string value = GetJSONValue(wvConfig, key, "");
    if (value.empty()) {
        AddStatus(status, key, SUCCESS);
        return {};
    }
    if (ValidateConfigKeyValue(key, value)) {
        AddStatus(status, key, SUCCESS);
        return value;
    }
    AddStatus(status, key, FAILURE);
    return {};
}

bool ConvertRGBToHex(const std::string& rgb, std::string& hex) {
    auto pieces = SplitAtComma(rgb);
    if (pieces.size() != 3) return false;

    std::string code = "#";
    for (const auto& piece : pieces) {
        int32_t component = 0;
        if (!ParseDecimal(piece, component)) return false;
        code += Decimal2Hex(component);
    }
    if (!IsValidHexaCode(code)) return false;
    hex = code;
    return true;
}

bool ConvertHexToRGBColor(const std::string& hex, std::string& rgb) {
    static const std::regex pattern("#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})");
    std::smatch match;
    if (!std::regex_match(hex, match, pattern)) return false;
    rgb = std::to_string(std::stoi(match[1].str(), nullptr, 16)) + "," +
          std::to_string(std::stoi(match[2].str(), nullptr, 16)) + "," +
          std::to_string(std::stoi(match[3].str(), nullptr, 16));
    return true;
}

std::string Decimal2Hex(int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%02x", static_cast<uint32_t>(value));
    return buffer;
}

} // namespace kolt_sdk::orchestrator
