/*
 * Fixes the texts and numbers that both ends of a VSF connection must agree on. Requests and
 * responses arrive from the softphone, acknowledgements and events go out to it, and the element
 * names serve documents in both directions. A received name is turned into its family by
 * GetXMLMessageType. Because matching is exact, changing a single letter of a text still compiles
 * but breaks that message on the wire. The constants are inline, so each has one definition
 * however many sources include it.
 */
#pragma once

// The vocabulary of the VSF protocol, the XML documents that vendor softphones and the desktop
// client's headset provider exchange with the VSF bridge: message names, element names, return codes
// and the kind of each message the bridge receives. Defined once for the whole bridge.

#include <string>

namespace kolt_sdk::vsfbridge {

// "No value" for every part: a part given this text counts as absent and is not written.
inline constexpr char INVALID_ID_CONSTANT_STRING[] = "-1";

// The family of a received message, from its name (GetXMLMessageType).
enum XMLMessageType : int {
    // Zero, so a value-initialised XMLMessageType already reads as a message the bridge does not
    // handle.
    XML_MESSAGE_TYPE_UNKNOWN = 0,
    XML_MESSAGE_TYPE_CONNECTION = 1,
    XML_MESSAGE_TYPE_CALL_EVENT = 2,
    XML_MESSAGE_TYPE_HEADSET_EVENT = 3,
    XML_MESSAGE_TYPE_LOGGING = 4,
    XML_MESSAGE_TYPE_ACTIVE_DEVICE = 5,
    XML_MESSAGE_TYPE_PRESENCE = 6,
    XML_MESSAGE_TYPE_SYSTEM_INFORMATION = 7,
    XML_MESSAGE_TYPE_PRESENTING_STATUS = 8,
    XML_MESSAGE_TYPE_IM_NOTIFICATION = 9,
    XML_MESSAGE_TYPE_DND_STATUS = 10,
};

// The "ReturnCode" of an answer, written in decimal.
enum ReturnCode : int {
    // The number itself is the wire value: RC_SUCCESS goes out as "0" and CallNotFound as "11".
    // Renumbering, or inserting a value in the middle, changes what softphones read, so a new code
    // belongs at the end.
    RC_SUCCESS = 0,
    // The greeting carries this code when the writer has no connection or a closed one. The enum
    // is unscoped, so short names such as Failed and Busy land directly in kolt_sdk::vsfbridge,
    // and a second enumerator or variable of that name there would not compile.
    Failed = 1,
    Busy = 2,
    Cancelled = 3,
    InvalidMessage = 4,
    InvalidClientID = 5,
    InvalidRequestID = 6,
    NetworkNotAvailable = 7,
    ClientNotRegistered = 8,
    RedialFailed = 9,
    OffhookFailed = 10,
    CallNotFound = 11,
    SFAlreadyRegistered = 12,
};

// The kind of a received message name; exact and case-sensitive, XML_MESSAGE_TYPE_UNKNOWN for an empty
// name and for every name the bridge does not handle (acknowledgements and events included).
XMLMessageType GetXMLMessageType(const std::string& messageName);

// --- element names ---
inline constexpr char MESSAGE_PART_MESSAGE_NAME[] = "";
// An acknowledgement repeats the request's value, which lets a softphone pair the answer with its
// request.
inline constexpr char MESSAGE_PART_REQUEST_ID[] = "ReqID";
// Events write this as a number, the leading integer of the id they are given: "12ab" goes out as
// 12.
inline constexpr char MESSAGE_PART_SF_ID[] = "SFID";
inline constexpr char MESSAGE_PART_SF_NAME[] = "SFName";
inline constexpr char MESSAGE_PART_SF_BRANDNAME[] = "SFBrandName";
inline constexpr char MESSAGE_PART_SF_VERSION[] = "SFVersion";
// Call events replace this part. Mute, on-hook, redial and off-hook events do not touch it, so
// they repeat the call id last set on the same writer.
inline constexpr char MESSAGE_PART_CALL_ID[] = "CallID";
inline constexpr char MESSAGE_PART_CONF_ID[] = "ConfID";
inline constexpr char MESSAGE_PART_CALLER_NAME[] = "CallerName";
inline constexpr char MESSAGE_PART_SFICON_IMAGEPATH[] = "SFIconImage";
inline constexpr char MESSAGE_PART_REDIAL_SUPPORT[] = "RedialSupport";
inline constexpr char MESSAGE_PART_OFFHOOK_SUPPORT[] = "OffHookSupport";
inline constexpr char MESSAGE_PART_MUTE_SUPPORT[] = "MuteSupport";
inline constexpr char MESSAGE_PART_REASON[] = "Reason";
// Among the events only the greeting sets this part; later events of the same writer go on
// carrying it.
inline constexpr char MESSAGE_PART_RETURN_CODE[] = "ReturnCode";
// Set by the redial and off-hook events, the ones that expect an answer from the softphone. It
// stays in the writer afterwards, so it also appears in later events of other kinds.
inline constexpr char MESSAGE_PART_ID_FOR_RESPONSE[] = "IDForResponse";
inline constexpr char MESSAGE_PART_CALL_PLACED_TO[] = "CallPlacedTo";
inline constexpr char MESSAGE_PART_LOGFILE_NAME[] = "LogFileName";
inline constexpr char MESSAGE_PART_MUTE[] = "Mute";
inline constexpr char MESSAGE_PART_HEADSET_NAME[] = "HeadsetName";
// The constant says model but the element is "HeadsetType". The connected and disconnected events
// give it the same value as "HeadsetName".
inline constexpr char MESSAGE_PART_HEADSET_MODEL[] = "HeadsetType";
inline constexpr char MESSAGE_PART_HEADSET_PATH[] = "HeadsetPath";
// Written entirely in capitals, unlike the other element names. XML names are case-sensitive, so
// the spelling must stay.
inline constexpr char MESSAGE_PART_HS_STATUS[] = "HSSTATUS";
inline constexpr char MESSAGE_PART_SAMETIME_CALL_ID[] = "SametimeCallID";
// The constant and the element differ: on the wire this is "SPAccount", the text to look for in a
// captured document.
inline constexpr char MESSAGE_PART_SAMETIME_USER_ID[] = "SPAccount";
// Sent in decimal, not in the hexadecimal form common for USB ids: 0x1234 goes out as "4660".
// "ProductId" follows the same rule.
inline constexpr char MESSAGE_PART_VENDOR_ID[] = "VendorId";
inline constexpr char MESSAGE_PART_PRODUCT_ID[] = "ProductId";
inline constexpr char MESSAGE_PART_MANUFACTURER_NAME[] = "ManufacturerName";
inline constexpr char MESSAGE_PART_SERIAL_NO[] = "SerialNo";
inline constexpr char MESSAGE_PART_PRESENCE_STATE[] = "State";
inline constexpr char MESSAGE_PART_PRODUCT_NAME[] = "ProductName";
inline constexpr char MESSAGE_PART_PRODUCT_VERSION[] = "ProductVersion";
inline constexpr char MESSAGE_PART_FILE_VERSION[] = "FileVersion";
inline constexpr char MESSAGE_PART_PRESENTING_STATUS[] = "PresentingStatus";
inline constexpr char MESSAGE_PART_DND_STATUS[] = "DNDStatus";

// --- requests (softphone to bridge) ---
inline constexpr char REQ_XML_MESSAGE_CONNECN_ESTABLISH[] = "ReqEstablishConnection";
// Answered on the receive thread itself instead of being posted to the executor, because it ends
// the reading loop. Requests already posted may therefore still be waiting when its answer is
// sent.
inline constexpr char REQ_XML_MESSAGE_CONNECN_TERMINATE[] = "ReqTerminateConnection";
// Login completes only after a pause, 1500 ms by default. Messages that arrive on the same
// connection meanwhile are held and handled afterwards in their order, so call news cannot
// overtake the login.
inline constexpr char REQ_XML_MESSAGE_SF_LOGGED_IN[] = "ReqSFLoggedIn";
inline constexpr char REQ_XML_MESSAGE_SF_LOGGED_OUT[] = "ReqSFLoggedOut";
inline constexpr char REQ_XML_MESSAGE_INCOMING_CALL[] = "ReqIncomingCall";
// No acknowledgement name below corresponds to this one, so swapping "Req" for "Ack" does not give
// a listed text here.
inline constexpr char REQ_XML_MESSAGE_FIRST_INCOMING_CALL[] = "ReqFirstIncomingCall";
inline constexpr char REQ_XML_MESSAGE_OUT_CALL[] = "ReqOutgoingCall";
inline constexpr char REQ_XML_MESSAGE_IN_CALL_ACCEPTED[] = "ReqInCallAccepted";
inline constexpr char REQ_XML_MESSAGE_IN_CALL_REJECTED[] = "ReqInCallRejected";
inline constexpr char REQ_XML_MESSAGE_OUT_CALL_ACCEPTED[] = "ReqOutCallAccepted";
inline constexpr char REQ_XML_MESSAGE_OUT_CALL_REJECTED[] = "ReqOutCallRejected";
inline constexpr char REQ_XML_MESSAGE_CALL_ENDED[] = "ReqCallEnded";
inline constexpr char REQ_XML_MESSAGE_CALL_FAILED[] = "ReqCallFailed";
inline constexpr char REQ_XML_MESSAGE_CALL_HELD[] = "ReqCallHeld";
inline constexpr char REQ_XML_MESSAGE_CALL_RESUMED[] = "ReqHeldCallResumed";
inline constexpr char REQ_XML_MESSAGE_CONF_CALL_START[] = "ReqStartConfCall";
inline constexpr char REQ_XML_MESSAGE_CONF_CALL_END[] = "ReqEndConfCall";
inline constexpr char REQ_XML_MESSAGE_CONF_CALL_HELD[] = "ReqConfCallOnHold";
inline constexpr char REQ_XML_MESSAGE_CONF_CALL_RESUMED[] = "ReqHeldConfCallResumed";
inline constexpr char REQ_XML_MESSAGE_IN_DND_CALL_ACCEPTED[] = "ReqDNDIncomingCallAccepted";
// Asks the bridge to mute the headset. The opposite direction, telling the softphone to mute
// itself, is the event "EvtMuteSoftphone", so the two must not be interchanged.
inline constexpr char REQ_XML_MESSAGE_HEADSET_MUTE[] = "ReqMuteHeadset";
inline constexpr char REQ_XML_MESSAGE_HEADSET_UNMUTE[] = "ReqUnmuteHeadset";
inline constexpr char REQ_XML_MESSAGE_ENABLE_LOGGING[] = "ReqEnableLogging";
inline constexpr char REQ_XML_MESSAGE_DISABLE_LOGGING[] = "ReqDisableLogging";
inline constexpr char REQ_XML_MESSAGE_ACTIVE_DEVICE_CHANGED[] = "ReqActiveDeviceChanged";
inline constexpr char REQ_XML_MESSAGE_SETPRESENCE[] = "ReqSetPresence";
inline constexpr char REQ_XML_MESSAGE_SYSTEMINFORMATION[] = "ReqSystemInformation";
inline constexpr char REQ_XML_MESSAGE_SOFTPHONE_PRESENTING_STATUS[] = "ReqPresentingStatus";
inline constexpr char REQ_XML_MESSAGE_SOFTPHONE_IM_NOTIFICATION[] = "ReqIMNotification";
inline constexpr char REQ_XML_MESSAGE_SOFTPHONE_DND_STATUS[] = "ReqDNDStatus";

// --- acknowledgements (bridge to softphone) ---
inline constexpr char ACK_XML_MESSAGE_CONNECN_ESTABLISH[] = "AckEstablishConnection";
inline constexpr char ACK_XML_MESSAGE_CONNECN_TERMINATE[] = "AckTerminateConnection";
inline constexpr char ACK_XML_MESSAGE_SF_LOGGED_IN[] = "AckSFLoggedIn";
inline constexpr char ACK_XML_MESSAGE_SF_LOGGED_OUT[] = "AckSFLoggedOut";
inline constexpr char ACK_XML_MESSAGE_INCOMING_CALL[] = "AckIncomingCall";
inline constexpr char ACK_XML_MESSAGE_OUT_CALL[] = "AckOutgoingCall";
inline constexpr char ACK_XML_MESSAGE_IN_CALL_ACCEPTED[] = "AckInCallAccepted";
inline constexpr char ACK_XML_MESSAGE_IN_CALL_REJECTED[] = "AckInCallRejected";
inline constexpr char ACK_XML_MESSAGE_OUT_CALL_ACCEPTED[] = "AckOutCallAccepted";
inline constexpr char ACK_XML_MESSAGE_OUT_CALL_REJECTED[] = "AckOutCallRejected";
inline constexpr char ACK_XML_MESSAGE_CALL_ENDED[] = "AckCallEnded";
inline constexpr char ACK_XML_MESSAGE_CALL_FAILED[] = "AckCallFailed";
inline constexpr char ACK_XML_MESSAGE_CALL_HELD[] = "AckCallHeld";
inline constexpr char ACK_XML_MESSAGE_CALL_RESUMED[] = "AckHeldCallResumed";
inline constexpr char ACK_XML_MESSAGE_CONF_CALL_START[] = "AckStartConfCall";
inline constexpr char ACK_XML_MESSAGE_CONF_CALL_END[] = "AckEndConfCall";
// The constant says ON_HOLD where the request's says HELD, but the texts pair up:
// "ReqConfCallOnHold" and "AckConfCallOnHold".
inline constexpr char ACK_XML_MESSAGE_CONF_CALL_ON_HOLD[] = "AckConfCallOnHold";
inline constexpr char ACK_XML_MESSAGE_CONF_CALL_RESUMED[] = "AckHeldConfCallResumed";
inline constexpr char ACK_XML_MESSAGE_IN_DND_CALL_ACCEPTED[] = "AckDNDIncomingCallAccepted";
inline constexpr char ACK_XML_MESSAGE_HEADSET_MUTE[] = "AckMuteHeadset";
inline constexpr char ACK_XML_MESSAGE_HEADSET_UNMUTE[] = "AckUnmuteHeadset";
inline constexpr char ACK_XML_MESSAGE_ENABLE_LOGGING[] = "AckEnableLogging";
inline constexpr char ACK_XML_MESSAGE_DISABLE_LOGGING[] = "AckDisableLogging";
inline constexpr char ACK_XML_MESSAGE_ACTIVE_DEVICE_CHANGED[] = "AckActiveDeviceChanged";
inline constexpr char ACK_XML_MESSAGE_SETPRESENCE[] = "AckSetPresence";
inline constexpr char ACK_XML_MESSAGE_SYSTEMINFORMATION[] = "AckSystemInformation";
// Breaks the usual pairing: the request is "ReqPresentingStatus", yet the answer is
// "AckPresenting" without "Status". An acknowledgement name built by replacing the prefix would be
// wrong here.
inline constexpr char ACK_XML_MESSAGE_SP_PRESENTING[] = "AckPresenting";
inline constexpr char ACK_XML_MESSAGE_IM_NOTIFICATION[] = "AckIMNotification";
inline constexpr char ACK_XML_MESSAGE_SP_DNDSTATUS[] = "AckDNDStatus";

// --- events (bridge to softphone) ---
inline constexpr char EVT_XML_SOCKET_CONNECTED[] = "EvtSocketConnected";
// Shares its ending with "ReqInCallAccepted" but travels the other way. The prefix alone tells the
// direction, so a comparison must cover the whole name.
inline constexpr char EVT_XML_MESSAGE_IN_CALL_ACCEPTED[] = "EvtInCallAccepted";
inline constexpr char EVT_XML_MESSAGE_IN_CALL_REJECTED[] = "EvtInCallRejected";
inline constexpr char EVT_XML_MESSAGE_CALL_ENDED[] = "EvtCallEnded";
// The texts for holding a call differ by direction: the softphone reports "ReqCallHeld", while the
// bridge sends "EvtCallOnHold".
inline constexpr char EVT_XML_MESSAGE_CALL_PUT_ON_HOLD[] = "EvtCallOnHold";
inline constexpr char EVT_XML_MESSAGE_CALL_ON_HOLD_RESUMED[] = "EvtHeldCallResumed";
inline constexpr char EVT_XML_MESSAGE_IN_CALL_ACCEPTED_ON_OFFHOOK[] = "EvtInCallAcceptedOnOffhook";
inline constexpr char EVT_XML_MESSAGE_OFFHOOK[] = "EvtOffHook";
inline constexpr char EVT_XML_MESSAGE_REDIAL[] = "EvtRedialLastUser";
inline constexpr char EVT_XML_MESSAGE_SOFTPHONE_MUTE[] = "EvtMuteSoftphone";
inline constexpr char EVT_XML_MESSAGE_SOFTPHONE_UNMUTE[] = "EvtUnmuteSoftphone";
inline constexpr char EVT_XML_MESSAGE_HEADSET_CONNECTED[] = "EvtHeadsetConnected";
inline constexpr char EVT_XML_MESSAGE_HEADSET_DISCONNECTED[] = "EvtHeadsetDisconnected";
inline constexpr char EVT_XML_MESSAGE_ONHOOK[] = "EvtOnHook";
// Answered by "RespSFMuteStatus", which drops the "Get". The other two responses are the event's
// name with "Evt" replaced by "Resp".
inline constexpr char EVT_XML_MESSAGE_SFMUTESTATUS[] = "EvtGetSFMuteStatus";
inline constexpr char EVT_XML_MESSAGE_LISTENER_CLOSED[] = "EvtListenerClosed";

// --- responses (softphone to bridge, answering three events) ---
inline constexpr char RESP_XML_MESSAGE_OFFHOOK[] = "RespOffHook";
inline constexpr char RESP_XML_MESSAGE_REDIAL[] = "RespRedialLastUser";
// Responses are not in the families of XMLMessageType by name; anything that adds handling for one
// must compare against this exact text.
inline constexpr char RESP_XML_MESSAGE_SFMUTE_STATUS[] = "RespSFMuteStatus";

} // namespace kolt_sdk::vsfbridge
