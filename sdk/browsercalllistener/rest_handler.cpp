#include "sdk/browsercalllistener/rest_handler.h"

#include <Poco/Exception.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>

#include "sdk/browsercalllistener/call_events.h"
#include "sdk/browsercalllistener/rest_resources.h"

namespace kolt_sdk::restadapter {

using logmanager::LOG_DEBUG;

namespace {

const char* const kLoginDataMissing = "need to pass data about softphone name, icon and supporting features";

// The login record as a body brings it; a key the body lacks stays unset.
struct LoginRecord {
    std::optional<std::string> name, brand, version, icon;
    std::optional<bool> redial, offHook, mute, audioDeviceChanges, dnd;
};

std::optional<std::string> TextOf(const Poco::JSON::Object& data, const char* key) {
    if (!data.has(key)) return std::nullopt;
    return data.get(key).convert<std::string>();
}

std::optional<bool> FlagOf(const Poco::JSON::Object& data, const char* key) {
    auto text = TextOf(data, key);
    if (!text) return std::nullopt;
    return *text == "Yes";
}

const char* const kNotLoggedIn = "softphone is not logged In";
const char* const kNotConnected = "Either connection is not established or softphone is not logged in.";
const char* const kNoCallData = "need to pass pass date about softphone name icon supportin features";
const char* const kNoCallId = "Invalid Json Message. Json Message doesn't contain call id field.";
const char* const kCallExists = "Call already exisiting with given ID";

// Body values of the call and feature requests. Each is empty when the key is absent or its value does
// not convert (null, an object, an array, or a text that is no integer where one is read).
std::optional<std::string> ReadText(const Poco::JSON::Object& data, const char* key) {
    if (!data.has(key)) return std::nullopt;
    const Poco::Dynamic::Var value = data.get(key);
    if (value.isString() || value.isNumeric() || value.isBoolean()) return value.convert<std::string>();
    return std::nullopt;
}

std::optional<int> ReadInteger(const Poco::JSON::Object& data, const char* key) {
    if (!data.has(key)) return std::nullopt;
    const Poco::Dynamic::Var value = data.get(key);
    try {
        if (value.isBoolean()) return value.extract<bool>() ? 1 : 0;
        if (value.isNumeric()) {
            const double number = value.convert<double>();
            if (!(number > INT32_MIN - 1.0 && number < INT32_MAX + 1.0)) return std::nullopt;
            return static_cast<int>(number); // the fraction dropped
        }
        if (value.isString()) {
            const std::string text = value.extract<std::string>();
            int number = 0;
            const char* end = text.data() + text.size();
            auto [stop, error] = std::from_chars(text.data(), end, number);
            if (error == std::errc() && stop == end && !text.empty()) return number;
        }
    } catch (const Poco::Exception&) {
    }
    return std::nullopt;
}

std::optional<bool> ReadBoolean(const Poco::JSON::Object& data, const char* key) {
    if (!data.has(key)) return std::nullopt;
    const Poco::Dynamic::Var value = data.get(key);
    if (value.isBoolean()) return value.extract<bool>();
    if (value.isNumeric()) return value.convert<double>() != 0;
    if (value.isString()) {
        std::string text = value.extract<std::string>();
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return !(text.empty() || text == "0" || text == "false");
    }
    return std::nullopt;
}

WBCC::CallDirection DirectionOf(const std::string& text) {
    if (text == "Incoming") return WBCC::DIRECTION_INCOMING;
    if (text == "Outgoing") return WBCC::DIRECTION_OUTGOING;
    return WBCC::DIRECTION_NONE;
}

} // namespace

CRestHandler::CRestHandler(const std::string& resourceName, const std::string& softphoneID, IRESTSFHandler& handler,
                           std::shared_ptr<logmanager::ILogManager> logManager)
    : CRestAPI(resourceName), m_pLogManager(std::move(logManager)), m_pRESTSFHandler(handler),
      m_strSoftphoneID(softphoneID) {
    Log(LOG_DEBUG, "CRestHandler", __LINE__, "Construct CRestHandler");
    AddChildAPI(std::make_shared<SFLoginLogOutAPI>(this));
    auto callEvents = std::make_shared<CCallEvents>();
    AddChildAPI(callEvents);
    m_pCallEvents = callEvents;
    AddChildAPI(std::make_shared<CallAPI>(this));
    AddChildAPI(std::make_shared<ConferenceCallAPI>(this));
    AddChildAPI(std::make_shared<ConferenceCallHoldAPI>(this));
    AddChildAPI(std::make_shared<ConferenceCallResumeAPI>(this));
    AddChildAPI(std::make_shared<HoldCallAPI>(this));
    AddChildAPI(std::make_shared<ResumeCallAPI>(this));
    AddChildAPI(std::make_shared<MuteAPI>(this));
    AddChildAPI(std::make_shared<CallRejectedAPI>(this));
    AddChildAPI(std::make_shared<CallFailedAPI>(this));
    AddChildAPI(std::make_shared<RedialAPI>(this));
    AddChildAPI(std::make_shared<MuteStatusAPI>(this));
    AddChildAPI(std::make_shared<DeviceChangeAPI>(this));
    AddChildAPI(std::make_shared<EnableDisableLoggingAPI>(this));
    AddChildAPI(std::make_shared<CDNDStatusAPI>(this));
    AddChildAPI(std::make_shared<DNDIncomingCallAcceptAPI>(this));
    AddChildAPI(std::make_shared<SystemInformationAPI>(this));
    AddChildAPI(std::make_shared<OffhookAPI>(this));
    AddChildAPI(std::make_shared<SetPresenceAPI>(this));
    AddChildAPI(std::make_shared<CPresentingAPI>(this));
    AddChildAPI(std::make_shared<CIMNotificationAPI>(this));
}

CRestHandler::~CRestHandler() = default;

void CRestHandler::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

int CRestHandler::HandleMessage(WBCC::WBCCEvents event, Poco::SharedPtr<Poco::JSON::Object> data,
                                std::string& errorText) {
    switch (event) {
    case WBCC::SP_LOGGED_IN:
        return _HandleSFLogin(data, errorText);
    case WBCC::SP_LOGGED_OUT:
        return _HandleSFLogout(errorText);
    case WBCC::CALL_CREATED:
        return _HandleCallCreationEvent(data, errorText);
    case WBCC::CALL_ACCEPTED:
        return _HandleCallUpdationEvent(data, errorText);
    case WBCC::CALL_ENDED:
        return _HandleCallDeleteEvent(data, errorText);
    case WBCC::CONF_CALL_STARTED:
        return _HandleConferenceCallStartEvent(data, errorText);
    case WBCC::CONF_CALL_ENDED:
        return _HandleConferenceCallEndEvent(data, errorText);
    case WBCC::CONF_CALL_ON_HOLD:
        return _HandleConferenceCallHoldEvent(data, errorText);
    case WBCC::CONF_CALL_RESUMED:
        return _HandleConferenceCallResumeEvent(data, errorText);
    case WBCC::CALL_HELD:
        return _HandleCallHoldEvent(data, errorText);
    case WBCC::CALL_RESUMED:
        return _HandleCallResumeEvent(data, errorText);
    case WBCC::CALL_REJECTED:
        return _HandleCallRejectedEvent(data, errorText);
    case WBCC::CALL_MUTED:
        return _HandleMuteEvent(data, errorText);
    case WBCC::CALL_FAILED:
        return _HandleCallFailedEvent(data, errorText);
    case WBCC::REDIAL_RESPONSE:
        return _HandleRedialEvent(data, errorText);
    case WBCC::TERMINATE_CONNECTION:
        _RESTSFTerminateProc();
        return 0;
    case WBCC::MUTE_STATUS:
        return _HandleSoftPhoneMuteStatus(data, errorText);
    case WBCC::OFF_HOOK_RESPONSE:
        return _HandleOffhookAcknowledgement(data, errorText);
    case WBCC::ENABLE_LOGGING:
        return _HandleEnableLoggingEvent(data, errorText);
    case WBCC::DISABLE_LOGGING:
        return _HandleDisableLoggingEvent(data, errorText);
    case WBCC::DND_INCOMING_CALL_ACCEPTED:
        return _HandleDNDIncomingCallAccept(data, errorText);
    case WBCC::ACTIVE_DEVICE_CHANGED:
        return _HandleActiveDeviceChangedEvent(data, errorText);
    case WBCC::SYSTEM_INFORMATION:
        return _HandleSystemInformationRequest(data, errorText);
    case WBCC::SET_PRESENCE:
        return _HandleSetPresenceRequest(data, errorText);
    case WBCC::IM_NOTIFICATION:
        return HandleSetIMNotificationReq(data, errorText);
    case WBCC::PRESENTING_STATUS:
        return HandleSetPresentingStatusReq(data, errorText);
    case WBCC::DND_STATUS:
        return HandleSetDNDStatusReq(data, errorText);
    default:
        return 0; // 15, 18, 24 and unknown numbers have no action here
    }
}

int CRestHandler::_HandleSFLogin(Body data, std::string& errorText) {
    if (m_bIsLoggedIn) return 0;
    if (!data) {
        errorText = kLoginDataMissing;
        return WBCC::WBCC_INVALID_VALUE;
    }
    // Every value is read before any is stored: a value that is not text (a JSON null) refuses the whole
    // login and leaves the record as it was.
    LoginRecord record;
    try {
        record.name = TextOf(*data, "SPName");
        record.brand = TextOf(*data, "SPBrandName");
        record.version = TextOf(*data, "SPVersion");
        record.icon = TextOf(*data, "SPIconImage");
        record.redial = FlagOf(*data, "RedialSupport");
        record.offHook = FlagOf(*data, "OffHookSupport");
        record.mute = FlagOf(*data, "MuteSupport");
        record.audioDeviceChanges = FlagOf(*data, "AudioDeviceChangesSupport");
        record.dnd = FlagOf(*data, "DNDOption");
    } catch (const Poco::Exception&) {
        errorText = kLoginDataMissing;
        return WBCC::WBCC_INVALID_VALUE;
    }
    if (record.name) {
        static constexpr size_t kPrefixLength = sizeof(WBCC::SOFTPHONE_STR) - 1;
        // Wherever the marker stands, the name loses as many characters from its front.
        m_strSoftphoneID = record.name->find(WBCC::SOFTPHONE_STR) != std::string::npos
                               ? record.name->substr(kPrefixLength)
                               : *record.name;
    }
    if (record.brand) m_strSoftphoneBrandName = *record.brand;
    if (record.version) m_strSoftphoneVersion = *record.version;
    if (record.icon) m_strSoftphoneIconImage = *record.icon;
    if (record.redial) m_bIsRedialSupported = *record.redial;
    if (record.offHook) m_bIsOffHookSupported = *record.offHook;
    if (record.mute) m_bIsMuteSupported = *record.mute;
    if (record.audioDeviceChanges) m_bIsAudioDeviceChangesSupported = *record.audioDeviceChanges;
    if (record.dnd) m_bIsDNDSupported = *record.dnd;

    int result = m_pRESTSFHandler.RESTSoftPhoneRegister(m_strSoftphoneID, m_strSoftphoneIconImage, m_bIsRedialSupported,
                                                        m_bIsOffHookSupported, m_bIsMuteSupported, errorText);
    if (result != 0) return result;
    m_bIsLoggedIn = true;
    return m_pRESTSFHandler.RESTSoftPhoneConnectionChanged(true, errorText);
}

int CRestHandler::_HandleSFLogout(std::string& errorText) {
    if (!m_bIsLoggedIn) {
        errorText = "softphone is already logged out";
        return WBCC::WBCC_NOT_LOGGED_IN;
    }
    int result = m_pRESTSFHandler.RESTSoftPhoneConnectionChanged(false, errorText);
    m_bIsLoggedIn = false;
    return result;
}

void CRestHandler::_RESTSFTerminateProc() {
    std::string scratch;
    m_pRESTSFHandler.RESTSoftPhoneUnRegister(false, scratch);
}

void CRestHandler::ShutdownHandler() const {
    Log(LOG_DEBUG, "ShutdownHandler", __LINE__, "Shutdown Handler");
    Poco::JSON::Object notice(false);
    notice.set("Event", "ListenerClosed");
    notice.set("Reason", "REASON FOR SHUTDOWN");
    if (m_pCallEvents) m_pCallEvents->AddMessage(notice);
}

// ---- call, conference and feature requests ----

int CRestHandler::Refuse(int code, const char* text, std::string& errorText, const char* tag, bool log) const {
    errorText = text;
    if (log) Log(LOG_DEBUG, tag, __LINE__, errorText);
    return code;
}

int CRestHandler::PassId(Body data, const char* key, const char* noBodyText, int absentCode, const char* tag,
                         std::string& errorText, int (IRESTSFHandler::*callback)(const std::string&, std::string&)) {
    if (!data) return Refuse(WBCC::WBCC_INVALID_VALUE, noBodyText, errorText, tag);
    if (!data->has(key)) {
        if (absentCode == 0) return 0;
        return Refuse(absentCode, kNoCallId, errorText, tag);
    }
    auto id = ReadText(*data, key);
    if (!id) return Refuse(WBCC::WBCC_INVALID_VALUE, noBodyText, errorText, tag);
    return (m_pRESTSFHandler.*callback)(*id, errorText);
}

int CRestHandler::_HandleCallCreationEvent(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleCallCreationEvent";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_NOT_LOGGED_IN, kNotLoggedIn, errorText, tag);
    if (!data) return Refuse(WBCC::WBCC_INVALID_VALUE, kNoCallData, errorText, tag);
    if (!data->has("CallID")) return 0;
    // Peers rely on this answer for a call without direction.
    if (!data->has("CallDirection")) return Refuse(WBCC::WBCC_CALL_EXISTS, kCallExists, errorText, tag);
    auto id = ReadText(*data, "CallID");
    auto direction = ReadText(*data, "CallDirection");
    if (!id || !direction) return Refuse(WBCC::WBCC_INVALID_VALUE, kNoCallData, errorText, tag);
    return m_pRESTSFHandler.CallCreated(DirectionOf(*direction), *id, errorText);
}

int CRestHandler::_HandleCallUpdationEvent(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleCallUpdationEvent";
    if (!data) return Refuse(WBCC::WBCC_INVALID_VALUE, kNoCallData, errorText, tag);
    if (!data->has("CallID") || !data->has("CallDirection")) return 0;
    auto id = ReadText(*data, "CallID");
    auto direction = ReadText(*data, "CallDirection");
    if (!id || !direction) return Refuse(WBCC::WBCC_INVALID_VALUE, kNoCallData, errorText, tag);
    return m_pRESTSFHandler.CallAccepted(*id, DirectionOf(*direction), errorText);
}

int CRestHandler::_HandleCallDeleteEvent(Body data, std::string& errorText) {
    return PassId(data, "CallID", kNoCallData, 0, "_HandleCallDeleteEvent", errorText, &IRESTSFHandler::CallEnded);
}
int CRestHandler::_HandleConferenceCallStartEvent(Body data, std::string& errorText) {
    return PassId(data, "ConfID", "need to pass pass conference call information to create conference call", 0,
                  "_HandleConferenceCallStartEvent", errorText, &IRESTSFHandler::ConfCallCreated);
}
int CRestHandler::_HandleConferenceCallEndEvent(Body data, std::string& errorText) {
    return PassId(data, "ConfID", "need to pass conference call iD to end the call", 0, "_HandleConferenceCallEndEvent",
                  errorText, &IRESTSFHandler::ConfCallEnded);
}
int CRestHandler::_HandleConferenceCallHoldEvent(Body data, std::string& errorText) {
    return PassId(data, "ConfID", "need to pass conference id to put the conference call on hold", 0,
                  "_HandleConferenceCallHoldEvent", errorText, &IRESTSFHandler::ConfCallOnHold);
}
int CRestHandler::_HandleConferenceCallResumeEvent(Body data, std::string& errorText) {
    return PassId(data, "ConfID", "need to pass conference id to resume held conference call", 0,
                  "_HandleConferenceCallResumeEvent", errorText, &IRESTSFHandler::ConfCallResumed);
}
int CRestHandler::_HandleCallHoldEvent(Body data, std::string& errorText) {
    return PassId(data, "CallID",
                  "need to pass proper json message which contains all the required fields for CallHold API",
                  WBCC::WBCC_INVALID_MESSAGE, "_HandleCallHoldEvent", errorText, &IRESTSFHandler::CallHeld);
}
int CRestHandler::_HandleCallResumeEvent(Body data, std::string& errorText) {
    return PassId(data, "CallID",
                  "need to pass proper json message which contains all the required fields for CallResume API",
                  WBCC::WBCC_INVALID_MESSAGE, "_HandleCallResumeEvent", errorText, &IRESTSFHandler::CallResumed);
}
int CRestHandler::_HandleCallRejectedEvent(Body data, std::string& errorText) {
    return PassId(data, "CallID",
                  "need to pass proper json message which contains all the required fields for CallRejected API",
                  WBCC::WBCC_INVALID_MESSAGE, "_HandleCallRejectedEvent", errorText, &IRESTSFHandler::CallRejected);
}
int CRestHandler::_HandleCallFailedEvent(Body data, std::string& errorText) {
    return PassId(data, "CallID",
                  "need to pass proper json message which contains all the required fields for CallFailed API",
                  WBCC::WBCC_INVALID_MESSAGE, "_HandleCallFailedEvent", errorText, &IRESTSFHandler::CallFailed);
}

int CRestHandler::_HandleMuteEvent(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleMuteEvent";
    constexpr const char* noBody =
        "need to pass proper json message which contains all the required fields for Mute API";
    if (!data) return Refuse(WBCC::WBCC_INVALID_VALUE, noBody, errorText, tag);
    if (!data->has("Event")) {
        return Refuse(WBCC::WBCC_INVALID_MESSAGE, "Invalid Json Message. Json Message doesn't contain 'Event' field.",
                      errorText, tag);
    }
    auto event = ReadText(*data, "Event");
    if (!event) return Refuse(WBCC::WBCC_INVALID_VALUE, noBody, errorText, tag);
    if (*event != "MuteHeadset" && *event != "UnmuteHeadset") return 0;
    const bool mute = *event == "MuteHeadset";
    m_bIsMuted = mute;
    return m_pRESTSFHandler.CallMuted(mute, errorText);
}

int CRestHandler::_HandleRedialEvent(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleRedialEvent";
    std::optional<std::string> placedTo;
    if (!data) {
        Refuse(0, "need to pass proper json message which contains all the required fields for Redial API", errorText,
               tag);
    } else if (!data->has("CallPlacedTo")) {
        Refuse(0, "Invalid Json Message. Json Message doesn't contain 'CallPlacedTo' field.", errorText, tag);
    } else if (!(placedTo = ReadText(*data, "CallPlacedTo"))) {
        return Refuse(WBCC::WBCC_INVALID_VALUE, "Invalid Json Message. 'CallPlacedTo' is not a text.", errorText, tag);
    }
    if (!placedTo) return m_pRESTSFHandler.CallFailed("", errorText);
    std::string called;
    {
        std::lock_guard<std::mutex> lock(m_mutexCallPlacedTo);
        m_strCallPlacedTo = *placedTo;
        called = m_strCallPlacedTo;
    }
    // The REST form has no response ids. Called outside the lock: the bridge may call back into us.
    return m_pRESTSFHandler.RedialLastUserResponse(-1, called.c_str(), errorText);
}

int CRestHandler::_HandleSoftPhoneMuteStatus(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleSoftPhoneMuteStatus";
    constexpr const char* text = "need to pass proper json message which contain mute status of the softphone";
    if (!data) return Refuse(WBCC::WBCC_INVALID_VALUE, text, errorText, tag);
    if (!data->has("Mute")) return Refuse(WBCC::WBCC_INVALID_MESSAGE, text, errorText, tag);
    auto mute = ReadText(*data, "Mute");
    if (!mute) return Refuse(WBCC::WBCC_INVALID_VALUE, text, errorText, tag);
    m_bIsMuted = *mute == "Yes";
    return 0;
}

int CRestHandler::_HandleOffhookAcknowledgement(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleOffhookAcknowledgement";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_NOT_LOGGED_IN, kNotLoggedIn, errorText, tag);
    if (!m_bIsOffHookSupported) {
        return Refuse(WBCC::WBCC_OFFHOOK_NOT_SUPPORTED, "softphone doesn't support offhook", errorText, tag);
    }
    if (!data) {
        return Refuse(WBCC::WBCC_INVALID_VALUE,
                      "need to pass proper json message which contains all the required fields for OffHook API",
                      errorText, tag);
    }
    if (!data->has("ReturnCode")) {
        return Refuse(WBCC::WBCC_INVALID_MESSAGE,
                      "Invalid Json Message. Json Message doesn't contain Return code field or response id field.",
                      errorText, tag);
    }
    return m_pRESTSFHandler.OffHookResponse(-1, errorText);
}

int CRestHandler::_HandleEnableLoggingEvent(Body, std::string& errorText) {
    constexpr const char* tag = "_HandleEnableLoggingEvent";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_INVALID_VALUE, kNotConnected, errorText, tag);
    // Peers rely on REST never switching logging on.
    return Refuse(WBCC::WBCC_INVALID_VALUE,
                  "Invalid EnableLogging message. The LogFileName is empty or there is no LogFileName in the message.",
                  errorText, tag);
}

int CRestHandler::_HandleDisableLoggingEvent(Body, std::string& errorText) {
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_INVALID_VALUE, kNotConnected, errorText, "_HandleDisableLoggingEvent");
    return m_pRESTSFHandler.DisableLogging(errorText);
}

int CRestHandler::_HandleDNDIncomingCallAccept(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleDNDIncomingCallAccept";
    if (!m_bIsLoggedIn || !m_bIsDNDSupported) {
        return Refuse(WBCC::WBCC_DND_NOT_AVAILABLE, "softphone is not logged In or DND feature is not supported.",
                      errorText, tag);
    }
    if (!data) return Refuse(WBCC::WBCC_INVALID_MESSAGE, "send valid DNDIncomingCallAccept message.", errorText, tag);
    constexpr const char* noId = "send call id in DNDIncomingCallAccept message.";
    if (!data->has("CallID")) return Refuse(WBCC::WBCC_INVALID_VALUE, noId, errorText, tag);
    auto id = ReadText(*data, "CallID");
    if (!id) return Refuse(WBCC::WBCC_INVALID_VALUE, noId, errorText, tag);
    return m_pRESTSFHandler.DNDCallAccepted(*id, WBCC::DIRECTION_INCOMING, errorText);
}

int CRestHandler::_HandleActiveDeviceChangedEvent(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleActiveDeviceChangedEvent";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_INVALID_VALUE, kNotConnected, errorText, tag);
    std::optional<int> status;
    std::optional<std::string> path;
    if (data) {
        status = ReadInteger(*data, "HSSTATUS");
        path = ReadText(*data, "HeadsetPath");
    }
    if (!status || !path) {
        return Refuse(WBCC::WBCC_INVALID_VALUE,
                      "Invalid Json Message. Json Message doesn't contain valid 'HSSTATUS' and 'HeadsetPath' fields.",
                      errorText, tag);
    }
    return m_pRESTSFHandler.ActiveDeviceChanged(*status, *path, errorText);
}

int CRestHandler::_HandleSystemInformationRequest(Body, std::string& errorText) {
    std::string product, version, fileVersion;
    if (m_pRESTSFHandler.GetSystemInformation(product, version, fileVersion) != 0) {
        return Refuse(WBCC::WBCC_FAILED, "Unable to receive system information", errorText,
                      "_HandleSystemInformationRequest");
    }
    errorText = "ProductName : " + product + " ProductVersion : " + version + " FileVersion : " + fileVersion;
    return 0;
}

int CRestHandler::_HandleSetPresenceRequest(Body data, std::string& errorText) {
    constexpr const char* tag = "_HandleSetPresenceRequest";
    constexpr const char* noState = "Invalid Json Message. Json Message dosen't contain 'State' field.";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_NOT_LOGGED_IN, kNotLoggedIn, errorText, tag, false);
    if (!data) return Refuse(WBCC::WBCC_INVALID_MESSAGE, noState, errorText, tag);
    if (!data->has("State")) return Refuse(WBCC::WBCC_INVALID_VALUE, noState, errorText, tag);
    auto state = ReadText(*data, "State");
    if (!state) return Refuse(WBCC::WBCC_INVALID_VALUE, noState, errorText, tag);
    std::string softphone = m_strSoftphoneID;
    const int result = m_pRESTSFHandler.SetPresenceRequest(softphone, *state);
    if (result == WBCC::WBCC_INVALID_VALUE) {
        return Refuse(result, "Invalid Json Message. Json Message dosen't contain the right Presence State value.",
                      errorText, tag);
    }
    return result;
}

int CRestHandler::HandleSetIMNotificationReq(Body data, std::string& errorText) {
    constexpr const char* tag = "HandleSetIMNotificationReq";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_NOT_LOGGED_IN, WBCC::SOFTPHONE_NOT_LOGGEDIN, errorText, tag);
    if (!data) return Refuse(WBCC::WBCC_INVALID_MESSAGE, WBCC::INVALID_JSON_IM_NOTIFICATION, errorText, tag, false);
    const int result = m_pRESTSFHandler.SetIMNotification();
    if (result == WBCC::WBCC_INVALID_VALUE) {
        return Refuse(result, WBCC::INVALID_JSON_IM_NOTIFICATION_DATA, errorText, tag);
    }
    return result;
}

int CRestHandler::HandleSetPresentingStatusReq(Body data, std::string& errorText) {
    constexpr const char* tag = "HandleSetPresentingStatusReq";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_NOT_LOGGED_IN, WBCC::SOFTPHONE_NOT_LOGGEDIN, errorText, tag);
    if (!data) return Refuse(WBCC::WBCC_INVALID_MESSAGE, WBCC::INVALID_JSON_PRESENTING, errorText, tag, false);
    auto presenting = ReadBoolean(*data, "PresentingStatus");
    if (!presenting) return Refuse(WBCC::WBCC_INVALID_VALUE, WBCC::INVALID_JSON_PRESENTING, errorText, tag);
    const int result = m_pRESTSFHandler.SetPresentingStatus(*presenting);
    if (result == WBCC::WBCC_INVALID_VALUE) return Refuse(result, WBCC::INVALID_JSON_PRESENTING_DATA, errorText, tag);
    return result;
}

int CRestHandler::HandleSetDNDStatusReq(Body data, std::string& errorText) {
    constexpr const char* tag = "HandleSetDNDStatusReq";
    if (!m_bIsLoggedIn) return Refuse(WBCC::WBCC_NOT_LOGGED_IN, kNotLoggedIn, errorText, tag, false);
    if (!data) return Refuse(WBCC::WBCC_INVALID_MESSAGE, WBCC::SZ_INVALID_DND_OPTION, errorText, tag);
    if (!data->has("DNDStatus")) return Refuse(WBCC::WBCC_INVALID_VALUE, WBCC::SZ_INVALID_DND_OPTION, errorText, tag);
    auto dnd = ReadBoolean(*data, "DNDStatus");
    if (!dnd) return Refuse(WBCC::WBCC_INVALID_VALUE, WBCC::SZ_INVALID_DND_OPTION, errorText, tag);
    const int result = m_pRESTSFHandler.SetDNDStatus(*dnd);
    if (result == WBCC::WBCC_INVALID_VALUE) return Refuse(result, WBCC::SZ_INVALID_DND_OPTION, errorText, tag);
    return result;
}

} // namespace kolt_sdk::restadapter
