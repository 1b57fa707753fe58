/*
 * Supplies the text and numbers used to talk to the UC-One client: where it listens, the JSON keys
 * and command names for requests, and the keys and words found in notifications. CBroadSoftMessage
 * compares incoming text with the notification strings and keeps the matching enum number, so a
 * string and its enumerator have to be changed together. In all three enums -1 stands for a value
 * that is absent or not recognised.
 */
#pragma once

// The words of the UC-One client's add-in interface: registration, commands, channel and notifications.
// Internal linkage: every source of the bridge includes this header and gets its own copy.

#include <string>

const std::string SZ_BROADSOFT_PROTOCOL = "http://";
const std::string SZ_BROADSOFT_WS_PROTOCOL = "ws://";
// Ends in the colon, so the port can be appended directly; the base URLs below rely on that.
const std::string SZ_BROADSOFT_HOST = "127.0.0.1:";
const std::string SZ_BROADSOFT_PORT = "5505";
// Strings in one source are constructed in the order they are written, so the parts must stay
// above the two base URLs that join them.
const std::string SZ_BASE_URL = SZ_BROADSOFT_PROTOCOL + SZ_BROADSOFT_HOST + SZ_BROADSOFT_PORT;
const std::string SZ_BASE_WS_URL = SZ_BROADSOFT_WS_PROTOCOL + SZ_BROADSOFT_HOST + SZ_BROADSOFT_PORT;
const std::string SZ_BROADSOFT_SLASH = "/";
const std::string SZ_BROADSOFT_RESOURCE_CONNECT = "connect";
const std::string SZ_BROADSOFT_RESOURCE_API = "api";
const std::string SZ_BROADSOFT_QUESTIONMARK = "?";
const std::string SZ_CONTENT_TYPE = "application/json";

// Registration body.
const std::string SZ_UUID = "uuid";
const std::string SZ_SP_VERSION = "version";
const std::string SZ_LOCALIZED_STRING = "localized_strings";
const std::string SZ_EN = "en";
const std::string SZ_NAME = "name";
const std::string SZ_DESC = "description";
const std::string SZ_VENDOR = "vendor";
const std::string SZ_USB_HS = "usb_headset";
const std::string SZ_ADDIN_NAME = "KOLT Add-in";
const std::string SZ_ADDIN_DESC = "Add-in for supporting KOLT USB devices";
const std::string SZ_ADDIN_VENDOR = "KOLT";

// Command requests.
const std::string SZ_BROADSOFT_KEY_CMD = "cmd";
const std::string SZ_BROADSOFT_KEY_SESSION_ID = "session_id";
// Used in both directions: as a key in commands and, together with contact_id, as a key that
// ParseParametersForCallState reads from call notifications.
const std::string SZ_BROADSOFT_ID = "id";
const std::string SZ_BROADSOFT_CONTACT_ID = "contact_id";
const std::string SZ_BROADSOFT_ADDR = "addr";
const std::string SZ_BROADSOFT_COMMUNICATIONTYPE = "type";
const std::string SZ_BROADSOFT_VOIPCALL = "VoIPCall";
const std::string SZ_BROADSOFT_KEY_HOLD = "hold";
const std::string SZ_BROADSOFT_KEY_MUTE = "mute";
const std::string SZ_BROADSOFT_ONE = "1";
const std::string SZ_BROADSOFT_ZERO = "0";
const std::string SZ_BROADSOFT_KEY_EVENTS = "events";
// One comma-separated value without blanks, not a JSON array.
const std::string SZ_BROADSOFT_SUBSCRIBED_MSGS = "ContactChanges,PresenceChanges,Calls";
const std::string SZ_BROADSOFT_SUBSCRIBED_EVENTS = "SubscribeEvents";
const std::string SZ_BROADSOFT_ANSWERCALL = "CallAnswer";
const std::string SZ_BROADSOFT_ENDCALL = "CallHangup";
const std::string SZ_BROADSOFT_HOLDCALL = "CallHold";
const std::string SZ_BROADSOFT_MUTECALL = "CallMute";
const std::string SZ_BROADSOFT_STARTCOMMUNICATION = "StartCommunication";

// Notifications.
const std::string SZ_BroadSOFT_NOTIFICATION = "notification";
// Sits inside the notification object next to "parameters"; its value is one of the SZ_BS_EVENT
// names below.
const std::string SZ_BROADSOFT_EVENT = "event";
const std::string SZ_BROADSOFT_PARAMETERS = "parameters";
const std::string SZ_BROADSOFT_REGISTRATION_ACCEPT = "accepted";
const std::string SZ_BROADSOFT_CAPABILITIES = "capabilities";
// Notifications spell this key in full, whereas the command key above is "addr"; the two are not
// interchangeable.
const std::string SZ_BROADSOFT_ADDRESS = "address";
const std::string SZ_BROADSOFT_CALL_DIRECTION = "direction";
const std::string SZ_BROADSOFT_CALL_STATE = "state";
// A key despite the _VAL in its name; the value found under it is compared with "true".
const std::string SZ_BROADSOFT_MUTESTATE_VAL = "muted";
const std::string SZ_BROADSOFT_CALL_DIRECTION_INCOMING = "incoming";
const std::string SZ_BROADSOFT_CALL_DIRECTION_OUTGOING = "outgoing";
const std::string SZ_BROADSOFT_CALL_STATE_RINGING = "ringing";
const std::string SZ_BROADSOFT_CALL_STATE_OPEN = "open";
const std::string SZ_BROADSOFT_CALL_STATE_HOLD = "onhold";
const std::string SZ_BROADSOFT_CALL_STATE_HOLD_BY_PEER = "onholdbypeer";
const std::string SZ_BROADSOFT_CALL_STATE_CLOSED = "closed";
// Event names are matched exactly, including the mix of lower case and capitals: "newcall" would
// not be taken for "NewCall".
const std::string SZ_BS_EVENT_REGISTRATION = "registration";
const std::string SZ_BS_EVENT_SESSION_CAPABILITIES = "SessionCapabilities";
const std::string SZ_BS_EVENT_HEART_BEAT = "heartbeat";
const std::string SZ_BS_EVENT_NEW_CALL = "NewCall";
const std::string SZ_BS_EVENT_CALL_STATE = "CallState";
const std::string SZ_BS_EVENT_SIGN_OUT = "SignedOut";
const std::string SZ_BS_EVENT_CALL_MUTE = "CallMuteState";

namespace kolt_sdk::uconebridge {

// The add-in's identity at the UC-One client: the same on every registration.
inline constexpr const char* kAddinUuid = "6F1B3C2A-9D4E-4A7B-8C51-2E0F7A93D46B";
inline constexpr const char* kAddinVersion = "12.4.0.5478";

// Notification types.
enum BroadSoftEvent : int {
    // Also the type a message has before it is loaded. An unknown event name is not an error: the
    // message still loads, with this type.
    BS_EVENT_OTHER = -1,
    BS_EVENT_REGISTRATION = 0,
    BS_EVENT_SESSION_CAPABILITIES = 1,
    BS_EVENT_HEART_BEAT = 2,
    BS_EVENT_NEW_CALL = 3,
    BS_EVENT_CALL_STATE = 4,
    BS_EVENT_SIGN_OUT = 5,
    BS_EVENT_CALL_MUTE = 6,
};

// Call states; "onholdbypeer" is the same as "onhold", and nothing maps to 3.
enum BroadSoftCallState : int {
    // Stays in place when a call notification has no state or one that is not listed above.
    BS_STATE_NONE = -1,
    BS_STATE_RINGING = 0,
    BS_STATE_OPEN = 1,
    BS_STATE_HOLD = 2,
    BS_STATE_CLOSED = 4,
};

// Stays at BS_DIRECTION_NONE when the notification names neither "incoming" nor "outgoing".
enum BroadSoftCallDirection : int {
    BS_DIRECTION_NONE = -1,
    BS_DIRECTION_INCOMING = 0,
    BS_DIRECTION_OUTGOING = 1,
};

} // namespace kolt_sdk::uconebridge
