#include "sdk/browsercalllistener/rest_resources.h"

#include "sdk/browsercalllistener/wbcc_string_utilities.h"

namespace kolt_sdk::restadapter {

namespace {

// Every method handler: the request number and the body (unless the method takes none) to the root,
// then exactly one reply.
bool Answer(const CRestAPI& resource, RestMessageHandler* handler, WBCC::WBCCEvents event, bool readBody,
            Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    Poco::Net::HTTPResponse::HTTPStatus status = Poco::Net::HTTPResponse::HTTP_BAD_REQUEST;
    WBCC::WBCCErrorCodes code = WBCC::WBCC_SUCCESS;
    std::string text;
    if (!handler) {
        code = WBCC::WBCC_NO_CALL_HANDLER;
        text = "Call handler is not set.";
    } else {
        Poco::SharedPtr<Poco::JSON::Object> body;
        if (readBody) body = CRestAPI::_GetRequestJsonData(request);
        int result = handler->HandleMessage(event, body, text);
        if (result == 0) {
            status = Poco::Net::HTTPResponse::HTTP_OK;
        } else {
            code = static_cast<WBCC::WBCCErrorCodes>(result);
        }
    }
    return resource.SendResponse(response, status, code, text);
}

bool IsWord(const std::string& text, const char* word) {
    std::string lower;
    WBCCStringUtilities::ConvertToLowerString(text, lower);
    return lower == word;
}

} // namespace

bool SFLoginLogOutAPI::HandlePOST(std::string&, Poco::Net::HTTPServerRequest& request,
                                  Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::SP_LOGGED_IN, true, request, response);
}
bool SFLoginLogOutAPI::HandleDELETE(std::string&, Poco::Net::HTTPServerRequest& request,
                                    Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::SP_LOGGED_OUT, false, request, response);
}
bool SFLoginLogOutAPI::IsSFLoginLogoutAPI(const std::string& text) {
    return IsWord(text, kWord);
}

bool CallAPI::HandlePOST(std::string&, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_CREATED, true, request, response);
}
bool CallAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_ACCEPTED, true, request, response);
}
bool CallAPI::HandleDELETE(std::string&, Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_ENDED, true, request, response);
}

bool ConferenceCallAPI::HandlePOST(std::string&, Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CONF_CALL_STARTED, true, request, response);
}
bool ConferenceCallAPI::HandleDELETE(std::string&, Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CONF_CALL_ENDED, true, request, response);
}
bool ConferenceCallAPI::IsConferenceCAllAPI(const std::string& text) {
    return IsWord(text, kWord);
}

bool ConferenceCallHoldAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                                      Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CONF_CALL_ON_HOLD, true, request, response);
}
bool ConferenceCallHoldAPI::IsConferenceCallHoldAPI(const std::string& text) {
    return IsWord(text, kWord);
}

bool ConferenceCallResumeAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CONF_CALL_RESUMED, true, request, response);
}
bool ConferenceCallResumeAPI::IsConferenceCallResumeAPI(const std::string& text) {
    return IsWord(text, kWord);
}

bool HoldCallAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_HELD, true, request, response);
}

bool ResumeCallAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                              Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_RESUMED, true, request, response);
}

bool MuteAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_MUTED, true, request, response);
}

bool CallRejectedAPI::HandleDELETE(std::string&, Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_REJECTED, true, request, response);
}

bool CallFailedAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                              Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::CALL_FAILED, true, request, response);
}

bool RedialAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                          Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::REDIAL_RESPONSE, true, request, response);
}

bool MuteStatusAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                              Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::MUTE_STATUS, true, request, response);
}

bool DeviceChangeAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                                Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::ACTIVE_DEVICE_CHANGED, true, request, response);
}

bool EnableDisableLoggingAPI::HandlePOST(std::string&, Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::ENABLE_LOGGING, true, request, response);
}
bool EnableDisableLoggingAPI::HandleDELETE(std::string&, Poco::Net::HTTPServerRequest& request,
                                           Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::DISABLE_LOGGING, true, request, response);
}

bool CDNDStatusAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                              Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::DND_STATUS, true, request, response);
}

bool DNDIncomingCallAcceptAPI::HandlePOST(std::string&, Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::DND_INCOMING_CALL_ACCEPTED, true, request, response);
}

bool SystemInformationAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                                     Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::SYSTEM_INFORMATION, true, request, response);
}

bool OffhookAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::OFF_HOOK_RESPONSE, true, request, response);
}

bool SetPresenceAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::SET_PRESENCE, true, request, response);
}

bool CPresentingAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                               Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::PRESENTING_STATUS, true, request, response);
}

bool CIMNotificationAPI::HandlePUT(std::string&, Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response) {
    return Answer(*this, m_pMessageHandler, WBCC::IM_NOTIFICATION, true, request, response);
}

} // namespace kolt_sdk::restadapter
