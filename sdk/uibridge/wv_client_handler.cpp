#include "sdk/uibridge/wv_client_handler.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>

#include <sstream>
#include <vector>

#include "sdk/common/common_utilities.h"
#include "sdk/common/task_executor.h"
#include "sdk/common/ui_records.h"
#include "sdk/uibridge/ui_bridge_factory.h"

namespace kolt_sdk::uibridge {

using common_utils::CCommonUtilities;
using common_utils::CKOLTTaskExecutor;
using logmanager::LOG_DEBUG;
using logmanager::LOG_TRACE;
using logmanager::LOG_WARNING;
using UiBridgeMessage::UIMessage;
using namespace UiBridge;

namespace {

const std::string ERROR_NO_INTERFACE = "UI Listerner pointer is null";
const std::string EMPTY_DATA = "Empty json value for 'data' attribute in  ";
const std::string MISSED_DATA = "Missed mandatory json value for 'data' attribute in  ";
const std::string MISSING_STATUS = "Mandatory json value for 'status' attribute in  ";
const std::string MISSING_DEVICE = "Mandatory json value for 'DeviceInstanceID' attribute in  ";
const std::string EMPTY_UPDATE = "Empty 'data' attribute received in ";
const std::string REQUEST_SUFFIX = " request";
const std::string AUDIO_ON = "on";
const std::string AUDIO_OFF = "off";
const std::string NO_SOFTPHONE = "None";

// The text form of a member: objects as compact JSON, JSON null as nothing, anything else converted.
std::string TextForm(const Poco::Dynamic::Var& value) {
    if (value.isEmpty()) return "";
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        std::ostringstream out;
        value.extract<Poco::JSON::Object::Ptr>()->stringify(out, 0);
        return out.str();
    }
    return value.convert<std::string>();
}

std::string Compact(const Poco::JSON::Object& object) {
    std::ostringstream out;
    object.stringify(out, 0);
    return out.str();
}

} // namespace

CWVClientHandler::CWVClientHandler(ConnectionHandle handle, const std::string& clientName,
                                   std::shared_ptr<logmanager::ILogManager> logManager)
    : m_logManager(std::move(logManager)), m_clientName(clientName) {
    if (auto factory = CUiBridgeFactory::GetUiBridgeFactoryInstance()) {
        m_uiInterface = factory->GetUIInterfaceInstance();
        m_webSocketServer = factory->GetWebSocketInstance();
    }
    // Messages reach this handler through the connection handler, which buffers what comes before the
    // handler exists; a connection the server no longer knows keeps an empty handle and gets nothing.
    if (m_webSocketServer && m_webSocketServer->DoesConnectionHandleExist(handle)) m_connectionHandle = handle;
}

void CWVClientHandler::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, line, text);
}

std::string CWVClientHandler::getClientName() const {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    return m_clientName;
}

void CWVClientHandler::setClientName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    m_clientName = name;
}

ConnectionHandle CWVClientHandler::GetConnectionHandle() const {
    return m_connectionHandle;
}

bool CWVClientHandler::getAgentFlag() const {
    return m_isAgent.load();
}

void CWVClientHandler::setAgentFlag(bool agent) {
    m_isAgent.store(agent);
}

void CWVClientHandler::OnWSMessage(ConnectionHandle, message_ptr message) {
    try {
        if (!message) return;
        std::weak_ptr<CWVClientHandler> weak = weak_from_this();
        std::string text = message->get_payload();
        CKOLTTaskExecutor::AddTask([weak, text] {
            if (auto self = weak.lock()) self->HandleJsonMessage(text);
        });
    } catch (const std::exception& e) {
        Log(LOG_WARNING, __func__, __LINE__, std::string("Message not queued: ") + e.what());
    }
}

CWVClientHandler::JsonObjectPtr CWVClientHandler::ParseObject(const std::string& text) {
    if (text.empty()) return new JsonObject;
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<JsonObjectPtr>();
}

void CWVClientHandler::HandleJsonMessage(const std::string& text) {
    Log(LOG_TRACE, __func__, __LINE__, getClientName() + ": " + text);
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var parsed = parser.parse(text);
        if (parsed.isEmpty()) return;
        if (parsed.type() != typeid(JsonObjectPtr)) {
            Log(LOG_WARNING, __func__, __LINE__, "Message is not a JSON object: " + text);
            return;
        }
        UIMessage request(parsed.extract<JsonObjectPtr>());
        std::string error;
        std::string exception;
        if (request.ValidateJson(error) != 0) {
            SendErrorMessage(request, error, exception);
            return;
        }
        int result = HandleWVMessage(request, error);
        if (result != 0) {
            Log(LOG_WARNING, __func__, __LINE__, error);
            SendErrorMessage(request, error, exception);
        }
    } catch (const Poco::Exception& e) {
        Log(LOG_WARNING, __func__, __LINE__, e.displayText());
    } catch (const std::exception& e) {
        Log(LOG_WARNING, __func__, __LINE__, e.what());
    } catch (...) {
        Log(LOG_WARNING, __func__, __LINE__, "Unknown error while handling a message");
    }
}

int CWVClientHandler::HandleWVMessage(const UIMessage& request, std::string& error) {
    Log(LOG_TRACE, __func__, __LINE__, getClientName() + " command " + std::to_string(request.GetUIEvent()));
    std::lock_guard<std::mutex> lock(m_requestMutex);
    int result = 6;
    switch (request.GetUIEvent()) {
    case UI_GET_CONNECTEDHSLIST:
        result = HandleGetNamesOfConnectedHSRequest(request, error);
        break;
    case UI_GET_DEFAULTSPPRESENCE:
        result = HandleGetDefaultSPPresenceRequest(request, error);
        break;
    case UI_GET_CC_SETTING:
        result = HandleGetDefaultDeviceSettingRequest(request, error);
        break;
    case UI_GET_AVAILABLESPLIST:
        result = HandleGetAvailableSPDetailsRequest(request, error);
        break;
    case UI_GET_APP_STATE:
        result = HandleGetAppStateRequest(request, error);
        break;
    case UI_GET_APP_VERSION:
        result = HandleGetAppVersionRequest(request, error);
        break;
    case UI_SET_CC_SETTINGS:
        result = HandleSetCCSettingRequest(request, error);
        break;
    case UI_SET_DEVICE_STATE:
        result = HandleSetDeviceStateRequest(request, error);
        break;
    case UI_SET_KBL_SETTINGS:
        result = HandleSetKBLSettingRequest(request, error);
        break;
    case UI_GET_KBL_SETTINGS:
        result = HandleGetKBLSettingRequest(request, error);
        break;
    case UI_SET_DEVICE_UPDATE:
        result = HandleSetDeviceUpdateRequest(request, error);
        break;
    case UI_HEARTBEAT_MSG:
        result = HandleHeartBeatRequest(request, error);
        break;
    case UI_AGENT_REGISTER_MSG:
        result = HandleAgentRegisterRequest(request, error);
        break;
    default:
        break;
    }
    Log(LOG_TRACE, __func__, __LINE__, "Processed command " + request.GetCMDMessage());
    return result;
}

void CWVClientHandler::GetCommonResponseFormatJson(JsonObject& json, const UIMessage& request) const {
    json.set(SZ_CMD_VAL, request.GetCMDMessage());
    json.set(SZ_TYPE_VAL, SZ_TYPE_RESPONSE);
    json.set(SZ_VERSION_VAL, SZ_VERSION_VAL_2_0);
    json.set(SZ_TIMESTAMP_VAL, CCommonUtilities::getCurrentTimeInEpochFormat());
}

void CWVClientHandler::GetCommonFormatJson(JsonObject& json, const UIMessage& request,
                                           const JsonObjectPtr& data) const {
    GetCommonResponseFormatJson(json, request);
    json.set(SZ_DATA_VAL, data);
}

void CWVClientHandler::SendResponse(const UIMessage& request, const JsonObjectPtr& data) {
    JsonObject json;
    GetCommonFormatJson(json, request, data);
    if (m_webSocketServer) m_webSocketServer->Send(m_connectionHandle, Compact(json));
}

bool CWVClientHandler::SendErrorMessage(const UIMessage& request, const std::string& error, std::string& exception) {
    try {
        JsonObjectPtr data = new JsonObject;
        data->set(SZ_MESSAGE_VAL, error);
        SendResponse(request, data);
        return false;
    } catch (const Poco::Exception& e) {
        exception = "Exception in error responding sending: " + e.displayText();
    } catch (const std::exception& e) {
        exception = std::string("Exception in error responding sending: ") + e.what();
    }
    Log(LOG_WARNING, __func__, __LINE__, exception);
    return true;
}

template <class Steps>
int CWVClientHandler::Guard(const std::string& command, std::string& error, Steps&& steps) {
    try {
        return steps();
    } catch (const Poco::Exception& e) {
        // Poco's JSON errors and the conversion errors of members of an unexpected type alike.
        error = "Exception in " + command + " :" + e.displayText();
    } catch (const std::exception& e) {
        error = "Exception in " + command + " :" + e.what();
    }
    return 1;
}

template <class Steps>
int CWVClientHandler::GuardWithInterface(const std::string& command, std::string& error, Steps&& steps) {
    return Guard(command, error, [&] {
        if (!m_uiInterface) {
            error = ERROR_NO_INTERFACE;
            return 7;
        }
        return steps();
    });
}

int CWVClientHandler::HandleGetNamesOfConnectedHSRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        std::vector<HeadsetInfo> headsets;
        m_uiInterface->GetConnectedHSList(headsets);
        Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
        for (const HeadsetInfo& headset : headsets) {
            JsonObjectPtr record = new JsonObject;
            record->set(SZ_CONNECTED_HSNAME, headset.name);
            record->set(SZ_CONNECTED_HSPATH, headset.deviceInstance);
            record->set(SZ_CONNECTED_DUALSPSUPPORT, std::string(headset.dualSoftphoneSupport ? "Yes" : "No"));
            array->add(record);
        }
        JsonObjectPtr data = new JsonObject;
        data->set(SZ_CONNECTED_HS, array);
        SendResponse(request, data);
        return 0;
    });
}

int CWVClientHandler::HandleGetDefaultSPPresenceRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        std::string deviceInstance;
        std::string presence = m_uiInterface->GetBLCurrentState(deviceInstance);
        JsonObjectPtr data = new JsonObject;
        data->set(SZ_UI_DEVICE_INSTANCE_ID, deviceInstance);
        data->set(SZ_UI_SFSTATUS, WVPresenceState::GetWVBLState(presence));
        SendResponse(request, data);
        return 0;
    });
}

int CWVClientHandler::HandleGetDefaultDeviceSettingRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        std::string settings;
        m_uiInterface->SendCCSettingsToUI(settings);
        if (!settings.empty()) {
            m_uiInterface->GetCCSettings(settings);
            Log(LOG_DEBUG, __func__, __LINE__, settings);
        }
        SendResponse(request, ParseObject(settings));
        return 0;
    });
}

int CWVClientHandler::HandleGetAvailableSPDetailsRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        common_utils::SoftphoneInfoList softphones;
        m_uiInterface->SendAvailableSPListToUI(softphones);
        std::string text;
        if (!softphones.empty()) {
            std::vector<UiRecords::UISoftphonepDetails> records;
            for (const auto& softphone : softphones) {
                if (softphone && softphone->available && !softphone->name.empty()) records.emplace_back(softphone);
            }
            UiRecords::UISoftphonepDetails::GetCombinedJsonText(records, text);
        }
        SendResponse(request, ParseObject(text));
        return 0;
    });
}

int CWVClientHandler::HandleGetAppStateRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        std::string state;
        m_uiInterface->GetApplicationState(state);
        SendResponse(request, ParseObject(state));
        return 0;
    });
}

int CWVClientHandler::HandleGetAppVersionRequest(const UIMessage& request, std::string& error) {
    return Guard(request.GetCMDMessage(), error, [&] {
        JsonObjectPtr data = new JsonObject;
        data->set(SZ_UI_APP_VERSION, CCommonUtilities::getSDKCurrentVersion());
        SendResponse(request, data);
        return 0;
    });
}

int CWVClientHandler::HandleSetCCSettingRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        const std::string& text = request.GetDataMessage();
        if (text.empty()) {
            error = EMPTY_DATA + SZ_SET_CC_SETTINGS + REQUEST_SUFFIX;
            return 8;
        }
        auto settings = std::make_shared<UICCSettingsDetails>();
        // A "data" that is not an object, or members that are not objects, are JSON errors: code 1.
        JsonObjectPtr data = ParseObject(text);
        bool defaultSP = data->has(SZ_UI_DEFAULT_SOFTPHONE);
        bool audioMode = data->has(SZ_UI_AUDIO_MODE);
        if (defaultSP) HandleSetCCDefaultSP(settings, data);
        if (audioMode) HandleSetCCAudioMode(settings, data);
        if (!defaultSP && !audioMode) {
            error = MISSED_DATA + SZ_SET_CC_SETTINGS + REQUEST_SUFFIX;
            return 8;
        }
        m_uiInterface->GetCCSettingsFromUI(settings);
        SendResponse(request, ParseObject(settings->m_result));
        return 0;
    });
}

void CWVClientHandler::HandleSetCCDefaultSP(const std::shared_ptr<UICCSettingsDetails>& settings,
                                            const JsonObjectPtr& data) const {
    Poco::Dynamic::Var member = data->get(SZ_UI_DEFAULT_SOFTPHONE);
    if (TextForm(member).empty()) {
        settings->m_defaultSP = NO_SOFTPHONE;
        return;
    }
    UiRecords::UISoftphonepDetails record;
    if (record.Parse(member.extract<JsonObjectPtr>()) && !record.GetName().empty()) {
        settings->m_defaultSP = record.GetName();
    } else {
        settings->m_defaultSP = NO_SOFTPHONE;
    }
}

void CWVClientHandler::HandleSetCCAudioMode(const std::shared_ptr<UICCSettingsDetails>& settings,
                                            const JsonObjectPtr& data) const {
    Poco::Dynamic::Var member = data->get(SZ_UI_AUDIO_MODE);
    std::string value;
    if (!TextForm(member).empty()) {
        JsonObjectPtr object = member.extract<JsonObjectPtr>();
        if (object->has(SZ_UI_AUDIO_MODE)) value = TextForm(object->get(SZ_UI_AUDIO_MODE));
    }
    value = CCommonUtilities::toLower(value);
    settings->m_audioMode = value == AUDIO_ON ? 1 : value == AUDIO_OFF ? 0 : -1;
}

int CWVClientHandler::HandleGetKBLSettingRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        std::string settings = m_uiInterface->GetBLConfig();
        Log(LOG_DEBUG, __func__, __LINE__, settings);
        SendResponse(request, ParseObject(settings));
        return 0;
    });
}

int CWVClientHandler::HandleSetKBLSettingRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        const std::string& text = request.GetDataMessage();
        if (text.empty()) {
            error = EMPTY_DATA + SZ_SET_KBL_SETTINGS + REQUEST_SUFFIX;
            return 8;
        }
        Log(LOG_DEBUG, __func__, __LINE__, text);
        SendResponse(request, ParseObject(m_uiInterface->SetBLConfig(text)));
        return 0;
    });
}

int CWVClientHandler::HandleSetDeviceUpdateRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        const std::string& text = request.GetDataMessage();
        if (text.empty()) {
            error = EMPTY_UPDATE + SZ_SET_DEVICE_UPDATE + REQUEST_SUFFIX;
            return 8;
        }
        SendResponse(request, ParseObject(m_uiInterface->NotifyDeviceUpgrade(text)));
        return 0;
    });
}

int CWVClientHandler::HandleSetDeviceStateRequest(const UIMessage& request, std::string& error) {
    return GuardWithInterface(request.GetCMDMessage(), error, [&] {
        const std::string& text = request.GetDataMessage();
        if (text.empty()) {
            error = EMPTY_DATA + SZ_SET_DEVICE_STATE + REQUEST_SUFFIX;
            return 8;
        }
        JsonObjectPtr data = ParseObject(text);
        bool hasState = data->has(SZ_PRESENCE_STATE);
        std::string state;
        if (hasState) {
            state = data->get(SZ_PRESENCE_STATE).convert<std::string>();
        } else {
            error = MISSING_STATUS + SZ_SET_DEVICE_STATE + REQUEST_SUFFIX;
        }
        if (!data->has(SZ_UI_DEVICE_INSTANCE_ID)) {
            error = MISSING_DEVICE + SZ_SET_DEVICE_STATE + REQUEST_SUFFIX;
            return 8;
        }
        std::string device = data->get(SZ_UI_DEVICE_INSTANCE_ID).convert<std::string>();
        if (!hasState) return 8;
        m_uiInterface->NotifyDeviceState(device, state);
        JsonObjectPtr reply = new JsonObject;
        reply->set(SZ_UI_STATUS, SZ_UI_STATUS_SUCCESS);
        SendResponse(request, reply);
        return 0;
    });
}

int CWVClientHandler::HandleAgentRegisterRequest(const UIMessage& request, std::string& error) {
    return Guard(request.GetCMDMessage(), error, [&] {
        const std::string& text = request.GetDataMessage();
        if (text.empty()) {
            error = EMPTY_DATA + SZ_AGENT_REGISTER_MSG + REQUEST_SUFFIX;
            return 8;
        }
        JsonObjectPtr data = ParseObject(text);
        if (data->has(SZ_AGENT_NAME)) {
            setClientName(data->get(SZ_AGENT_NAME).convert<std::string>());
            setAgentFlag(true);
        }
        JsonObjectPtr reply = new JsonObject;
        reply->set(SZ_STATUS_STRING, SZ_REGISTER_SUCCESS);
        SendResponse(request, reply);
        return 0;
    });
}

int CWVClientHandler::HandleHeartBeatRequest(const UIMessage& request, std::string& error) {
    return Guard(request.GetCMDMessage(), error, [&] {
        JsonObjectPtr reply = new JsonObject;
        reply->set(SZ_STATUS_STRING, SZ_HEARTBEAT_STATUS);
        SendResponse(request, reply);
        return 0;
    });
}

} // namespace kolt_sdk::uibridge
