#pragma once

#include <Poco/JSON/Object.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::equinoxbridge {

// Type keys and field names of the Avaya client's messages.
inline const std::string SZ_AVAYA_REGISTRATION = "vnd.avaya.clientresources.RegisterRequest.v1";
inline const std::string SZ_AVAYA_CALL_ACCEPT_REQ = "vnd.avaya.clientresources.call.AcceptRequest.v1";
inline const std::string SZ_AVAYA_CALL_END_REQ = "vnd.avaya.clientresources.call.TerminateRequest.v1";
inline const std::string SZ_AVAYA_CALL_REJECT_REQ = "vnd.avaya.clientresources.call.IgnoreCall.v1";
inline const std::string SZ_AVAYA_CALL_HOLD_REQ = "vnd.avaya.clientresources.call.HoldRequest.v1";
inline const std::string SZ_AVAYA_CALL_MUTE_REQ = "vnd.avaya.clientresources.call.MuteRequest.v1";
inline const std::string SZ_AVAYA_CALL_CALL_REQ = "vnd.avaya.clientresources.call.CreateRequest.v1";
inline const std::string SZ_RESPONSE_ID = "vnd.avaya.clientresources.RegisterResponse.v1";
inline const std::string SZ_AVAYA_DISCONNECT = "vnd.avaya.clientresources.DisconnectRequest.v1";
inline const std::string SZ_ERROR_MSG = "vnd.avaya.clientresources.Error.v1";
inline const std::string SZ_CALL_UPDATE_ID = "vnd.avaya.clientresources.call.UpdatedEvent.v1";
inline const std::string SZ_AVAYA_CALL_DETAILS = "vnd.avaya.clientresources.Call.v1";
inline const std::string SZ_APP_ID = "applicationId";
inline const std::string SZ_APP_NAME = "KOLTCallControl";
inline const std::string SZ_TRANSACTION_ID = "transactionId";
inline const std::string SZ_AVAYA_CALL_ID = "callId";
inline const std::string SZ_AVAYA_HELD = "held";
inline const std::string SZ_AVAYA_MUTED = "muted";
inline const std::string SZ_AVAYA_CALLSTATE = "callState";
inline const std::string SZ_AVAYA_REMOTE = "remote";
inline const std::string SZ_AVAYA_CALLER_NAME = "remotePartyName";
inline const std::string SZ_AVAYA_CALLER_NUMBER = "remotePartyNumber";
inline const std::string SZ_AVAYA_TRUE = "true";
inline const std::string SZ_AVAYA_FALSE = "false";
inline const std::string g_strErrorCode = "errorCode";
inline const std::string g_strErrorMessage = "errorMessage";
inline const std::string g_strDisplayMessage = "displayMessage";

// Call-state words of the Avaya client.
inline const std::string g_strCallIdle = "idle";
inline const std::string g_strCallAlerting = "alerting";
inline const std::string g_strCallBeingTransfered = "being_transferred";
inline const std::string g_strCallEnded = "ended";
inline const std::string g_strCallEnding = "ending";
inline const std::string g_strCallEstablished = "established";
inline const std::string g_strCallFailed = "failed";
inline const std::string g_strCallHeld = "held";
inline const std::string g_strCallHolding = "holding";
inline const std::string g_strCallIgnored = "ignored";
inline const std::string g_strCallRemoteAlert = "remote alerting";
inline const std::string g_strCallOutgoing = "initiating";
inline const std::string g_strCallRenegotiating = "renegotiating";
inline const std::string g_strCallTransferring = "transferring";
inline const std::string g_strUnholding = "unholding";
// Sent by the client but not understood: treated like any unknown word.
inline const std::string g_strCallFERenegotiating = "far_end_renegotiating";

enum EquinoxCallStates : int {
    Idle = 1,
    Alerting = 2,
    BeingTransferred = 3,
    Ended = 4,
    Ending = 5,
    Established = 6,
    Failed = 7,
    Held = 9,
    Holding = 10,
    Ignored = 11,
    RemoteAlerting = 12,
    Initiating = 13,
    Renegotiating = 14,
    Transferring = 15,
    Unholding = 16,
};

extern const std::map<std::string, EquinoxCallStates> CallStateMap;

enum EquinoxMessageType : int { None = 0, RegisterResponse = 1, Disconnect = 2, Error = 3, CallUpdate = 4 };

struct EquinoxMessage {
    int messageType = EquinoxMessageType::None;
    int callId = -1;
    std::string remotePartyNumber;
    int callState = EquinoxCallStates::Idle;
    std::string remotePartyName;
    bool isMuted = false;
    bool isRemote = false;
    int errorCode = -1;
    std::string errorMessage;
    std::string displayMessage;
};

// Builds the request texts sent to the Avaya client and reads the texts it sends.
// The request writers may run on any thread; only the transaction id is shared, under its mutex.
class CJsonHelper {
public:
    explicit CJsonHelper(uint32_t lastTransactionId = 1) : m_lastTransactionId(lastTransactionId) {}

    void SetLogger(std::shared_ptr<logmanager::ILogManager> logManager);
    uint32_t GetUniqueTransactionID();

    void GetAvayaRegistrationString(std::string& out);
    bool GetJsonStringToAcceptCall(const std::string& callId, std::string& out);
    bool GetJsonStringToEndCall(const std::string& callId, std::string& out);
    bool GetJsonStringToRejectCall(const std::string& callId, std::string& out);
    bool GetJsonStringToHoldCall(const std::string& callId, bool held, std::string& out);
    bool GetJsonStringToMute(const std::string& callId, bool muted, std::string& out);
    bool GetJsonStringToRedial(const std::string& remotePartyNumber, std::string& out);

    // Reads one received text into message (set to its initial values by the caller). True when understood;
    // messageType may be set even when false. Never throws.
    bool GetEquinoxMessage(const std::string& text, EquinoxMessage& message) const;

private:
    // The request: {typeKey: {fields..., "transactionId": id}}, compact, keys sorted.
    std::string Request(const std::string& typeKey, Poco::JSON::Object::Ptr inner);
    void Log(const char* component, const std::string& text) const;

    std::mutex m_idMutex;
    uint32_t m_lastTransactionId;
    std::shared_ptr<logmanager::ILogManager> m_logManager;
};

bool PareseEquinoxCallEventMsg(Poco::JSON::Object::Ptr event, EquinoxMessage& message,
                               std::shared_ptr<logmanager::ILogManager> logManager);
bool PareseEquinoxErrorMsg(Poco::JSON::Object::Ptr top, EquinoxMessage& message,
                           std::shared_ptr<logmanager::ILogManager> logManager);
bool ParseEquinoxCallEventJSONMsg(const nlohmann::json& event, EquinoxMessage& message);

} // namespace kolt_sdk::equinoxbridge
