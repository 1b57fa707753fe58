#include "sdk/browsercalllistener/rest_handler.h"

#include <Poco/Exception.h>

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
    m_pCallEvents->AddMessage(notice);
}

int CRestHandler::_HandleCallCreationEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleCallUpdationEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleCallDeleteEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleConferenceCallStartEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleConferenceCallEndEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleConferenceCallHoldEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleConferenceCallResumeEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleCallHoldEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleCallResumeEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleCallRejectedEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleMuteEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleCallFailedEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleRedialEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleSoftPhoneMuteStatus(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleOffhookAcknowledgement(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleEnableLoggingEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleDisableLoggingEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleDNDIncomingCallAccept(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleActiveDeviceChangedEvent(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleSystemInformationRequest(Body, std::string&) {
    return 0;
}
int CRestHandler::_HandleSetPresenceRequest(Body, std::string&) {
    return 0;
}
int CRestHandler::HandleSetIMNotificationReq(Body, std::string&) {
    return 0;
}
int CRestHandler::HandleSetPresentingStatusReq(Body, std::string&) {
    return 0;
}
int CRestHandler::HandleSetDNDStatusReq(Body, std::string&) {
    return 0;
}

} // namespace kolt_sdk::restadapter
