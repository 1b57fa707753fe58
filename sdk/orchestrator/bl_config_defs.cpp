#include "sdk/orchestrator/bl_config_defs.h"

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <regex>
#include <sstream>

namespace kolt_sdk::orchestrator {

namespace pt = boost::property_tree;

std::vector<std::string> GetCallStates(const std::map<std::string, BLLEDState>& states) {
    std::vector<std::string> names;
    names.reserve(states.size());
    for (const auto& [name, state] : states) names.push_back(name);
    return names;
}

bool IsValidHexaCode(const std::string& text) {
    static const std::regex pattern("^#([A-Fa-f0-9]{6}|[A-Fa-f0-9]{3})$");
    return std::regex_match(text, pattern);
}

bool ValidateConfigKeyValue(const std::string& key, const std::string& value) {
    auto dot = key.find('.');
    std::string name = (dot == std::string::npos || dot == 0) ? key : key.substr(dot + 1);

    auto entry = BL_VALID_CONFIG_VALUES.find(name);
    if (entry == BL_VALID_CONFIG_VALUES.end()) return false;
    if (name == BL_LEDCOLOR_KEY) {
        // The "Off" colour is stored as its own text, which is no hex code; without it a state
        // set to "Off" would fall back to its default at the next start.
        return IsValidHexaCode(value) || value == BL_COLOR_HEXA_MAP.at("Off");
    }
    const auto& accepted = entry->second;
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

std::string GetJSONValue(const pt::ptree& tree, const std::string& key, const std::string& defaultValue,
                         std::string& error) {
    error.clear();
    try {
        return tree.get_child(pt::ptree::path_type(key, '.')).data();
    } catch (const pt::ptree_bad_path& e) {
        error = "While parsing key " + key + ", exception caught for bad path: " + e.what();
    }
    return defaultValue;
}

std::string GetJSONValue(const pt::ptree& tree, const std::string& key, const std::string& defaultValue) {
    std::string error;
    return GetJSONValue(tree, key, defaultValue, error);
}

bool IsJsonNestingWithin(std::string_view json, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : json) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            // A reader stops at the first stray closing bracket; never count below the top.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

bool GetConfigJsonPtree(pt::ptree& tree, const std::string& json) {
    // The reader recurses once per level: deep input would exhaust the stack.
    if (!IsJsonNestingWithin(json)) return false;
    std::istringstream in(json);
    pt::ptree parsed;
    try {
        pt::read_json(in, parsed);
    } catch (const pt::ptree_error&) {
        return false;
    }
    tree.swap(parsed);
    return true;
}

std::string GetJsonString(const pt::ptree& tree) {
    std::ostringstream out;
    try {
        pt::write_json(out, tree, true);
    } catch (const pt::ptree_error&) {
        return {};
    }
    return out.str();
}

bool IsValidJsonData(const std::string& json) {
    pt::ptree tree;
    return GetConfigJsonPtree(tree, json);
}

} // namespace kolt_sdk::orchestrator
