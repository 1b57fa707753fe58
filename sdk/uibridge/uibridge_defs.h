#pragma once

// The words of the UI websocket protocol: envelope keys, fixed values and the command table. Namespace
// scope constants with internal linkage, built before any code of the library runs.

#include <cstdint>
#include <string>

namespace UiBridge {

// Command numbers; 0 means no known command was read.
enum UIEvents : int32_t {
    UI_EVENT_NONE = 0,
    UI_GET_CONNECTEDHSLIST = 1,
    UI_GET_DEFAULTSPPRESENCE = 2,
    UI_GET_CC_SETTING = 3,
    UI_GET_AVAILABLESPLIST = 4,
    UI_SET_CC_SETTINGS = 5,
    UI_SET_DEVICE_STATE = 6,
    UI_GET_APP_STATE = 7,
    UI_SET_KBL_SETTINGS = 8,
    UI_GET_KBL_SETTINGS = 9,
    UI_SET_DEVICE_UPDATE = 10,
    UI_GET_APP_VERSION = 11,
    UI_HEARTBEAT_MSG = 12,
    UI_AGENT_REGISTER_MSG = 13,
};

const std::string SZ_CMD_VAL = "cmd";
const std::string SZ_TYPE_VAL = "type";
const std::string SZ_DATA_VAL = "data";
const std::string SZ_VERSION_VAL = "version";
const std::string SZ_TIMESTAMP_VAL = "timestamp";
const std::string SZ_TYPE_REQUEST = "request";
const std::string SZ_TYPE_RESPONSE = "response";
const std::string SZ_TYPE_NOTIFICATION = "notification";
const std::string SZ_VERSION_VAL_2_0 = std::to_string(2) + "." + std::to_string(0);
const std::string SZ_MESSAGE_VAL = "error";
const std::string SZ_SDK_EVENT = "SDKEvent";
const std::string SZ_UIEVENT_TYPE = "EventType";
const std::string SZ_WV_CLIENT_CONNECTED = "MSG_CC_WS_Connected";
const std::string SZ_RETURN_CODE = "ReturnCode";
const std::string SZ_CONNECTED_HS = "ConnHeadsets";
const std::string SZ_CONNECTED_HSNAME = "HSName";
const std::string SZ_CONNECTED_HSPATH = "DeviceInstance";
const std::string SZ_CONNECTED_DUALSPSUPPORT = "DualSoftphoneSupport";
const std::string SZ_HEARTBEAT_STATUS = "alive";
const std::string SZ_STATUS_STRING = "status";
const std::string SZ_REGISTER_SUCCESS = "registered";
const std::string SZ_AGENT_NAME = "agentName";
const std::string SZ_UI_APP_VERSION = "version";
const std::string SZ_UI_SFSTATUS = "SFStatus";
const std::string SZ_UI_STATUS = "Status";
const std::string SZ_UI_STATUS_SUCCESS = "SUCCESS";
const std::string SZ_UI_DEVICE_INSTANCE_ID = "DeviceInstanceID";
const std::string SZ_PRESENCE_STATE = "State";
const std::string SZ_UI_DEFAULT_SOFTPHONE = "DefaultSP";
const std::string SZ_UI_AUDIO_MODE = "AlwaysAudio";

const std::string SZ_GET_CONNECTEDHSLIST = "getNamesOfConnectedHS";
const std::string SZ_GET_DEFAULTSPPRESENCE = "getDefaultSPPresence";
const std::string SZ_GET_CC_SETTING = "getCCSettings";
const std::string SZ_GET_AVAILABLESPLIST = "getAvailableSPDetails";
const std::string SZ_SET_CC_SETTINGS = "setCCSettings";
const std::string SZ_SET_DEVICE_STATE = "setDeviceState";
const std::string SZ_GET_APP_STATE = "getAppState";
const std::string SZ_SET_KBL_SETTINGS = "setKBLSettings";
const std::string SZ_GET_KBL_SETTINGS = "getKBLSettings";
const std::string SZ_SET_DEVICE_UPDATE = "setDeviceUpdates";
const std::string SZ_GET_APP_VERSION = "getAppVersion";
const std::string SZ_HEARTBEAT_MSG = "heartBeatMsg";
const std::string SZ_AGENT_REGISTER_MSG = "agentRegisterMsg";

} // namespace UiBridge
