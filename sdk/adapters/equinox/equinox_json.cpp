#include "sdk/adapters/equinox/equinox_json.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <fstream>
#include <random>
#include <sstream>

#include "sdk/common/json_fallback_reader.h"

namespace kolt_sdk::equinoxbridge {

using common_utils::JsonValueAsText;
using common_utils::ParseJsonFallback;

const std::map<std::string, EquinoxCallStates> CallStateMap = {
    {g_strCallIdle, Idle},
    {g_strCallAlerting, Alerting},
    {g_strCallBeingTransfered, BeingTransferred},
    {g_strCallEnded, Ended},
    {g_strCallEnding, Ending},
    {g_strCallEstablished, Established},
    {g_strCallFailed, Failed},
    {g_strCallHeld, Held},
    {g_strCallHolding, Holding},
    {g_strCallIgnored, Ignored},
    {g_strCallRemoteAlert, RemoteAlerting},
    {g_strCallOutgoing, Initiating},
    {g_strCallRenegotiating, Renegotiating},
    {g_strCallTransferring, Transferring},
    {g_strUnholding, Unholding},
};

namespace {

void LogTo(const std::shared_ptr<logmanager::ILogManager>& logManager, const char* component, const std::string& text) {
    if (logManager) logManager->Log(logmanager::LOG_DEBUG, component, __LINE__, text);
}

uint32_t ReadRandomSeed() {
    uint32_t seed = 0;
    std::ifstream device("/dev/urandom", std::ios::binary);
    if (!device.read(reinterpret_cast<char*>(&seed), sizeof(seed))) seed = std::random_device{}();
    return seed;
}

// The fields of a call object; both readers hand over each member's text through text(key), or nothing.
// Throws std::invalid_argument / std::out_of_range where a number or a state word is not understood.
template <class Text>
bool ReadCallFields(EquinoxMessage& message, Text text) {
    bool hasCallId = false;
    if (auto value = text(SZ_AVAYA_CALL_ID)) {
        message.callId = std::stoi(*value);
        hasCallId = true;
    }
    if (auto value = text(SZ_AVAYA_CALLSTATE)) message.callState = CallStateMap.at(*value);
    if (auto value = text(SZ_AVAYA_REMOTE)) message.isRemote = *value == SZ_AVAYA_TRUE;
    if (auto value = text(SZ_AVAYA_MUTED)) message.isMuted = *value == SZ_AVAYA_TRUE;
    if (auto value = text(SZ_AVAYA_CALLER_NAME)) message.remotePartyName = *value;
    if (auto value = text(SZ_AVAYA_CALLER_NUMBER)) message.remotePartyNumber = *value;
    return hasCallId;
}

} // namespace

void CJsonHelper::SetLogger(std::shared_ptr<logmanager::ILogManager> logManager) {
    m_logManager = std::move(logManager);
}

void CJsonHelper::Log(const char* component, const std::string& text) const {
    LogTo(m_logManager, component, text);
}

uint32_t CJsonHelper::GetUniqueTransactionID() {
    // Requests are built on the receive thread and on the device library's threads.
    std::lock_guard<std::mutex> lock(m_idMutex);
    for (;;) {
        std::mt19937 generator(ReadRandomSeed());
        const uint32_t id = static_cast<uint32_t>(generator());
        if (id == m_lastTransactionId) continue;
        m_lastTransactionId = id;
        return id;
    }
}

std::string CJsonHelper::Request(const std::string& typeKey, Poco::JSON::Object::Ptr inner) {
    // The client reads the id as a signed 32-bit number written as a string.
    inner->set(SZ_TRANSACTION_ID, std::to_string(static_cast<int32_t>(GetUniqueTransactionID())));
    Poco::JSON::Object outer; // not insertion-ordered: members come out sorted by key
    outer.set(typeKey, inner);
    std::ostringstream text;
    outer.stringify(text, 0);
    return text.str();
}

void CJsonHelper::GetAvayaRegistrationString(std::string& out) {
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set(SZ_APP_ID, SZ_APP_NAME);
    out = Request(SZ_AVAYA_REGISTRATION, inner);
}

bool CJsonHelper::GetJsonStringToAcceptCall(const std::string& callId, std::string& out) {
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set(SZ_AVAYA_CALL_ID, callId);
    out = Request(SZ_AVAYA_CALL_ACCEPT_REQ, inner);
    return true;
}

bool CJsonHelper::GetJsonStringToEndCall(const std::string& callId, std::string& out) {
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set(SZ_AVAYA_CALL_ID, callId);
    out = Request(SZ_AVAYA_CALL_END_REQ, inner);
    return true;
}

bool CJsonHelper::GetJsonStringToRejectCall(const std::string& callId, std::string& out) {
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set(SZ_AVAYA_CALL_ID, callId);
    out = Request(SZ_AVAYA_CALL_REJECT_REQ, inner);
    return true;
}

bool CJsonHelper::GetJsonStringToHoldCall(const std::string& callId, bool held, std::string& out) {
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set(SZ_AVAYA_CALL_ID, callId);
    inner->set(SZ_AVAYA_HELD, held ? SZ_AVAYA_TRUE : SZ_AVAYA_FALSE);
    out = Request(SZ_AVAYA_CALL_HOLD_REQ, inner);
    return true;
}

bool CJsonHelper::GetJsonStringToMute(const std::string& callId, bool muted, std::string& out) {
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set(SZ_AVAYA_CALL_ID, callId);
    inner->set(SZ_AVAYA_MUTED, muted ? SZ_AVAYA_TRUE : SZ_AVAYA_FALSE);
    out = Request(SZ_AVAYA_CALL_MUTE_REQ, inner);
    return true;
}

bool CJsonHelper::GetJsonStringToRedial(const std::string& remotePartyNumber, std::string& out) {
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set(SZ_AVAYA_CALLER_NUMBER, remotePartyNumber);
    out = Request(SZ_AVAYA_CALL_CALL_REQ, inner);
    return true;
}

bool PareseEquinoxCallEventMsg(Poco::JSON::Object::Ptr event, EquinoxMessage& message,
                               std::shared_ptr<logmanager::ILogManager> logManager) {
    if (!event) {
        LogTo(logManager, "PareseEquinoxCallEventMsg", "Poco Message object is null");
        return false;
    }
    if (!event->has(SZ_AVAYA_CALL_DETAILS)) return false;
    // A call member that is no object throws here, and the second reader takes over.
    auto call = event->get(SZ_AVAYA_CALL_DETAILS).extract<Poco::JSON::Object::Ptr>();
    try {
        return ReadCallFields(message, [&](const std::string& key) -> std::optional<std::string> {
            if (!call->has(key)) return std::nullopt;
            return call->get(key).toString();
        });
    } catch (const Poco::Exception&) {
        throw;
    } catch (const std::exception& e) {
        LogTo(logManager, "PareseEquinoxCallEventMsg", std::string("Recieved exception : ") + e.what());
        return false;
    }
}

bool PareseEquinoxErrorMsg(Poco::JSON::Object::Ptr top, EquinoxMessage& message,
                           std::shared_ptr<logmanager::ILogManager> logManager) {
    if (!top || !top->has(SZ_ERROR_MSG)) return false;
    auto error = top->get(SZ_ERROR_MSG).extract<Poco::JSON::Object::Ptr>();
    bool any = false;
    try {
        if (error->has(g_strErrorCode)) {
            any = true;
            message.errorCode = std::stoi(error->get(g_strErrorCode).toString());
        }
        if (error->has(g_strErrorMessage)) {
            any = true;
            message.errorMessage = error->get(g_strErrorMessage).toString();
        }
        if (error->has(g_strDisplayMessage)) {
            any = true;
            message.displayMessage = error->get(g_strDisplayMessage).toString();
        }
    } catch (const Poco::Exception&) {
        throw;
    } catch (const std::exception& e) {
        LogTo(logManager, "PareseEquinoxErrorMsg", std::string("Recieved exception : ") + e.what());
        return false;
    }
    return any;
}

bool ParseEquinoxCallEventJSONMsg(const nlohmann::json& event, EquinoxMessage& message) {
    if (!event.is_object()) return false;
    auto call = event.find(SZ_AVAYA_CALL_DETAILS);
    if (call == event.end() || !call->is_object()) return false;
    try {
        return ReadCallFields(message, [&](const std::string& key) -> std::optional<std::string> {
            auto value = call->find(key);
            if (value == call->end()) return std::nullopt;
            return JsonValueAsText(*value);
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool CJsonHelper::GetEquinoxMessage(const std::string& text, EquinoxMessage& message) const {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var result = parser.parse(text);
        if (result.isEmpty()) return false;
        auto top = result.extract<Poco::JSON::Object::Ptr>();
        if (!top) return false;
        if (top->has(SZ_RESPONSE_ID)) {
            message.messageType = RegisterResponse;
            return true;
        }
        if (top->has(SZ_AVAYA_DISCONNECT)) {
            message.messageType = Disconnect;
            return true;
        }
        if (top->has(SZ_ERROR_MSG)) {
            const bool read = PareseEquinoxErrorMsg(top, message, m_logManager);
            message.messageType = Error;
            return read;
        }
        if (top->has(SZ_CALL_UPDATE_ID)) {
            const bool read = PareseEquinoxCallEventMsg(top->getObject(SZ_CALL_UPDATE_ID), message, m_logManager);
            message.messageType = CallUpdate;
            return read;
        }
        return false;
    } catch (const Poco::Exception& e) {
        Log("GetEquinoxMessage", "Parsing failed with exception : " + e.displayText());
    } catch (const std::exception& e) {
        Log("GetEquinoxMessage", std::string("Parsing failed with exception : ") + e.what());
    }

    nlohmann::json top;
    try {
        top = ParseJsonFallback(text);
    } catch (const std::exception& e) {
        Log("GetEquinoxMessage", std::string("Parsing failed with exception ") + e.what());
        return false;
    }
    if (!top.is_object()) return false;
    if (top.contains(SZ_RESPONSE_ID)) {
        message.messageType = RegisterResponse;
        return true;
    }
    if (top.contains(SZ_AVAYA_DISCONNECT)) {
        message.messageType = Disconnect;
        return true;
    }
    if (top.contains(SZ_ERROR_MSG)) {
        message.messageType = Error;
        return false;
    }
    if (top.contains(SZ_CALL_UPDATE_ID)) {
        const bool read = ParseEquinoxCallEventJSONMsg(top[SZ_CALL_UPDATE_ID], message);
        message.messageType = CallUpdate;
        return read;
    }
    return false;
}

} // namespace kolt_sdk::equinoxbridge
