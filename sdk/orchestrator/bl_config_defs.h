#pragma once

// Busylight vocabulary shared by the busylight store, its converter, the orchestrator, the
// platform handler and the UI handler: keys, defaults, accepted values, the colour table, the
// records and the JSON helpers. Constants have internal linkage: each source file holds its copy.

#include <boost/property_tree/ptree.hpp>

#include "sdk/base/path_provider.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolt_sdk {

const std::string BL_CONFIG_PATH = common_utils::SERVICE_DATA_FOLDER;
const std::string V2_BL_CONFIG_FILENAME = "BLConfig.json";
const std::string V1_BL_CONFIG_FILENAME = "KBLConfig.json";

} // namespace kolt_sdk

namespace kolt_sdk::orchestrator {

struct BLLEDState {
    std::string ledColor;
    std::string ledPattern;

    bool operator==(const BLLEDState&) const = default;
};

struct BLConfigValues {
    std::map<std::string, BLLEDState> callStateConfigs;
    std::map<std::string, BLLEDState> presenceConfigs;
    std::string ringingVolume;
    std::string ringingPattern;
    std::string ringtone;
    std::string ledColor;
    std::string ledBrightness;
    std::string prioritizeIMOverCallStates = "IMNotification";

    bool operator==(const BLConfigValues&) const = default;
};

const std::string BL_LEDCOLOR_KEY = "LEDColor";
const std::string BL_LEDPATTERN_KEY = "LEDPattern";
const std::string BL_PRESENCE_KEY = "Presence";
const std::string BL_PRESENCE_STATE_KEY = "State";
const std::string BL_RINGINGVOLUME_KEY = "RingingVolume";
const std::string BL_RINGINGPATTERN_KEY = "RingingPattern";
const std::string BL_RINGTONE_KEY = "Ringtone";
const std::string BL_LEDBRIGHTNESS_KEY = "LEDBrightness";
const std::string BL_PRIORITIZE_IM_OVER_CALLSTATE_KEY = "PrioritizeIMOverCallStates";

const std::map<std::string, BLLEDState> BL_DEFAULT_CALLSTATE_CONFIGS = {
    {"CallOnCall", {"#FF0000", "Long Flash"}},
    {"IMNotification", {"#0000FF", "Flash"}},
    {"InaCall", {"#FF0000", "On"}},
    {"IncomingCall", {"#FF0000", "Long Flash"}},
    {"OutgoingCall", {"#FF0000", "Long Flash"}},
    {"Presenting", {"#FF00FF", "On"}},
};

const std::map<std::string, BLLEDState> BL_DEFAULT_PRESENCE_CONFIGS = {
    {"Available", {"#00FF00", "On"}},    {"Away", {"#FFFF00", "On"}},       {"Busy", {"#FF0000", "On"}},
    {"DoNotDisturb", {"#FF0000", "On"}}, {"Offline", {"#000000", "Flash"}},
};

const std::string BL_DEFAULT_NEW_PRESENCE_COLOR_VALUE = "#FF0000";
const std::string BL_DEFAULT_NEW_PRESENCE_LEDPATTERN_VALUE = "Flash";

const std::pair<std::string, std::string> BL_DEFAULT_RINGINGVOLUME_CONFIG = {BL_RINGINGVOLUME_KEY, "Medium"};
const std::pair<std::string, std::string> BL_DEFAULT_RINGINGPATTERN_CONFIG = {BL_RINGINGPATTERN_KEY, "Play On Repeat"};
const std::pair<std::string, std::string> BL_DEFAULT_RINGTONE_CONFIG = {BL_RINGTONE_KEY, "Ringtone 1"};
const std::pair<std::string, std::string> BL_DEFAULT_LEDCOLOR_CONFIG = {BL_LEDCOLOR_KEY, "Softphone Integration"};
const std::pair<std::string, std::string> BL_DEFAULT_LEDBRIGHTNESS_CONFIG = {BL_LEDBRIGHTNESS_KEY, "High"};
const std::pair<std::string, std::string> BL_DEFAULT_PRIORITIZE_IM_OVER_CALLSTATE_CONFIG = {
    BL_PRIORITIZE_IM_OVER_CALLSTATE_KEY, "IMNotification"};

const std::vector<std::string> BL_LEDPATTERN_VALUES = {"Off", "On", "Pulse", "Flash", "Long Flash"};
const std::vector<std::string> BL_RINGINGVOLUME_VALUES = {"Off", "Very Low", "Low", "Medium", "High"};
const std::vector<std::string> BL_RINGINGPATTERN_VALUES = {"Play On Repeat", "Play Once"};
const std::vector<std::string> BL_RINGTONE_VALUES = {"Ringtone 1", "Ringtone 2", "Ringtone 3", "Ringtone custom"};
const std::vector<std::string> BL_LEDBRIGHTNESS_VALUES = {"Low", "Medium", "High"};

// The names of a state map in map order.
std::vector<std::string> GetCallStates(const std::map<std::string, BLLEDState>& states);

// "LEDColor" is checked as a colour code, not against its (empty) list.
const std::map<std::string, std::vector<std::string>> BL_VALID_CONFIG_VALUES = {
    {BL_LEDCOLOR_KEY, {}},
    {BL_LEDPATTERN_KEY, BL_LEDPATTERN_VALUES},
    {BL_RINGINGVOLUME_KEY, BL_RINGINGVOLUME_VALUES},
    {BL_RINGINGPATTERN_KEY, BL_RINGINGPATTERN_VALUES},
    {BL_RINGTONE_KEY, BL_RINGTONE_VALUES},
    {BL_LEDBRIGHTNESS_KEY, BL_LEDBRIGHTNESS_VALUES},
    {BL_PRIORITIZE_IM_OVER_CALLSTATE_KEY, GetCallStates(BL_DEFAULT_CALLSTATE_CONFIGS)},
};

// Colour names of the desktop application and the service colour each stands for. "Off" is
// not a six-digit code: the device library takes this text as "LED off".
const std::map<std::string, std::string> BL_COLOR_HEXA_MAP = {
    {"Red", "#FF0000"},    {"Green", "#00FF00"},  {"Blue", "#0000FF"},
    {"Yellow", "#FFFF00"}, {"Purple", "#A020F0"}, {"Off", "#ffff38c8"},
};

const std::string SUCCESS = "SUCCESS";
const std::string FAILURE = "FAILURE";
const std::string TRUE_STR = "true";
const std::string FALSE_STR = "false";

const std::string BL_DEVICEUPGRADE_KEY = "IsKBLDeviceUpgrade";
const std::string BL_RINGTONEUPGRADE_KEY = "IsKBLRingtoneUpgrade";
const std::string HS_DEFAULTUPGRADE_KEY = "HSUpgrade";
const std::string HS_DEVICEINSTANCE_KEY = "DeviceInstanceID";
const std::string HS_DEVICEUPGRADE_KEY = "IsHSUpgrade";

enum DeviceUpgrade : int32_t {
    BL_DEVICE_UPGRADE = 0,
    BL_RINGTONE_UPGRADE = 1,
    HS_DEVICE_UPGRADE = 2,
};

const std::map<std::string, DeviceUpgrade> DEVICE_UPGRADE_MAP = {
    {BL_DEVICEUPGRADE_KEY, BL_DEVICE_UPGRADE},
    {BL_RINGTONEUPGRADE_KEY, BL_RINGTONE_UPGRADE},
    {HS_DEFAULTUPGRADE_KEY, HS_DEVICE_UPGRADE},
};

// "#" and exactly six or three hex digits of either case.
bool IsValidHexaCode(const std::string& text);

// Whether `value` is acceptable for `key`; a key "State.Name" is judged by the part after its
// first ".".
bool ValidateConfigKeyValue(const std::string& key, const std::string& value);

// The text at `key` (a path with "." as separator), or `defaultValue` with `error` describing
// the missing path. An object or array node gives an empty text.
std::string GetJSONValue(const boost::property_tree::ptree& tree, const std::string& key,
                         const std::string& defaultValue, std::string& error);
std::string GetJSONValue(const boost::property_tree::ptree& tree, const std::string& key,
                         const std::string& defaultValue);

// The deepest nesting of objects and arrays taken from any JSON text: far above any settings file or
// UI message, far below what the recursive JSON reader survives.
constexpr size_t MAX_JSON_NESTING = 64;

// Whether no object or array of `json` lies more than `limit` levels deep. Counted in one pass
// without recursion, brackets inside strings not counted, so that it is safe on any input; meant to
// run before a recursive reader sees the text.
bool IsJsonNestingWithin(std::string_view json, size_t limit = MAX_JSON_NESTING);

// Parses `json` into `tree`; false, with `tree` unchanged, when the text is not JSON or is nested
// deeper than MAX_JSON_NESTING.
bool GetConfigJsonPtree(boost::property_tree::ptree& tree, const std::string& json);

// The tree as indented JSON; empty when the tree cannot be written as JSON.
std::string GetJsonString(const boost::property_tree::ptree& tree);

bool IsValidJsonData(const std::string& json);

} // namespace kolt_sdk::orchestrator
