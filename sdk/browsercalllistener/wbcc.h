#pragma once

// The call-control vocabulary of browser softphones, shared by the REST and the websocket forms of the
// protocol and by the browser phone bridge. The numbers are the protocol; the enumerator names are not.

#include <array>
#include <cstdint>

namespace WBCC {

// What a softphone tells or asks the listener.
enum WBCCEvents : int32_t {
    WBCC_NO_EVENT = -1, // a websocket message without a known "Event"
    SP_LOGGED_IN = 0,
    SP_LOGGED_OUT = 1,
    CALL_CREATED = 2,
    CALL_ACCEPTED = 3,
    CALL_ENDED = 4,
    CONF_CALL_STARTED = 5,
    CONF_CALL_ENDED = 6,
    CONF_CALL_ON_HOLD = 7,
    CONF_CALL_RESUMED = 8,
    CALL_HELD = 9,
    CALL_RESUMED = 10,
    CALL_REJECTED = 11,
    CALL_MUTED = 12,
    CALL_FAILED = 13,
    REDIAL_RESPONSE = 14,
    ESTABLISH_CONNECTION = 15,
    TERMINATE_CONNECTION = 16,
    MUTE_STATUS = 17,
    CALL_UNMUTED = 18,
    OFF_HOOK_RESPONSE = 19,
    ENABLE_LOGGING = 20,
    DISABLE_LOGGING = 21,
    DND_INCOMING_CALL_ACCEPTED = 22,
    ACTIVE_DEVICE_CHANGED = 23,
    RESERVED_24 = 24,
    SYSTEM_INFORMATION = 25,
    SET_PRESENCE = 26,
    IM_NOTIFICATION = 27,
    PRESENTING_STATUS = 28,
    DND_STATUS = 29,
};

// Direction of a call, from the exact texts "Incoming" and "Outgoing".
enum CallDirection : int32_t {
    DIRECTION_NONE = 0,
    DIRECTION_INCOMING = 1,
    DIRECTION_OUTGOING = 2,
};

// Result of every request handler: 0 success.
enum WBCCErrorCodes : int32_t {
    WBCC_SUCCESS = 0,
    WBCC_FAILED = 1,
    WBCC_CONNECTION_NOT_ESTABLISHED = 3,
    WBCC_ALREADY_ESTABLISHED = 4,
    WBCC_NOT_LOGGED_IN = 5,
    WBCC_EMPTY_CALL_ID = 6,
    WBCC_CALL_EXISTS = 8,
    WBCC_INVALID_VALUE = 10,
    WBCC_INVALID_MESSAGE = 11,
    WBCC_NO_CALL_HANDLER = 12,
    WBCC_OFFHOOK_NOT_SUPPORTED = 14,
    WBCC_DND_NOT_AVAILABLE = 15,
    WBCC_INVALID_PROTOCOL_VERSION = 17,
};

inline constexpr const char SOFTPHONE_STR[] = "Softphone::";
inline constexpr const char SOFTPHONE_NOT_LOGGEDIN[] = "Softphone is not Logged In.";
inline constexpr const char INVALID_JSON_IM_NOTIFICATION[] =
    "Invalid Json Message. Json Message dosen't contain 'IMNotification' field.";
inline constexpr const char INVALID_JSON_IM_NOTIFICATION_DATA[] =
    "Invalid Json Message. Json Message dosen't contain the right IMNotification value.";
inline constexpr const char INVALID_JSON_PRESENTING[] =
    "Invalid Json Message. Json Message dosen't contain 'Presenting Status' field.";
inline constexpr const char INVALID_JSON_PRESENTING_DATA[] =
    "Invalid Json Message. Json Message dosen't contain the right Presenting Status value.";
inline constexpr const char SZ_INVALID_DND_OPTION[] =
    "Invalid Json Message. Json Message dosen't contain the right DND State value.";
// The accepted "ProtocolVersion" values, in this order.
inline constexpr std::array<const char*, 2> VALID_WEBSOCKET_VERSIONS = {"1.0", "2.0"};

} // namespace WBCC
