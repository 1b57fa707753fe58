#pragma once

// The REST resources below a softphone's root: each turns one HTTP method on its word into one request
// number for the root's HandleMessage, and answers 200, or 400 with the error body.

#include <string>

#include "sdk/browsercalllistener/rest_api.h"

namespace kolt_sdk::restadapter {

class SFLoginLogOutAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "login-logout";
    explicit SFLoginLogOutAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePOST(std::string& query, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response) override;
    bool HandleDELETE(std::string& query, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response) override;
    // True when the lower-cased text is exactly "login-logout".
    static bool IsSFLoginLogoutAPI(const std::string& text);

private:
    RestMessageHandler* m_pMessageHandler;
};

class CallAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "call";
    explicit CallAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePOST(std::string& query, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response) override;
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;
    bool HandleDELETE(std::string& query, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class ConferenceCallAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "confcall";
    explicit ConferenceCallAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePOST(std::string& query, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response) override;
    bool HandleDELETE(std::string& query, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response) override;
    // True when the lower-cased text is exactly "confcall".
    static bool IsConferenceCAllAPI(const std::string& text);

private:
    RestMessageHandler* m_pMessageHandler;
};

class ConferenceCallHoldAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "confhold";
    explicit ConferenceCallHoldAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;
    // True when the lower-cased text is exactly "confhold".
    static bool IsConferenceCallHoldAPI(const std::string& text);

private:
    RestMessageHandler* m_pMessageHandler;
};

class ConferenceCallResumeAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "confresume";
    explicit ConferenceCallResumeAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;
    // True when the lower-cased text is exactly "confresume".
    static bool IsConferenceCallResumeAPI(const std::string& text);

private:
    RestMessageHandler* m_pMessageHandler;
};

class HoldCallAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "holdcall";
    explicit HoldCallAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class ResumeCallAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "resumecall";
    explicit ResumeCallAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class MuteAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "mute";
    explicit MuteAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class CallRejectedAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "callrejected";
    explicit CallRejectedAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandleDELETE(std::string& query, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class CallFailedAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "callfailed";
    explicit CallFailedAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class RedialAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "redial";
    explicit RedialAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class MuteStatusAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "mutestatus";
    explicit MuteStatusAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class DeviceChangeAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "devicechange";
    explicit DeviceChangeAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class EnableDisableLoggingAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "Logging";
    explicit EnableDisableLoggingAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePOST(std::string& query, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response) override;
    bool HandleDELETE(std::string& query, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class CDNDStatusAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "DNDStatus";
    explicit CDNDStatusAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class DNDIncomingCallAcceptAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "DNDIncomingCallAccepted";
    explicit DNDIncomingCallAcceptAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePOST(std::string& query, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class SystemInformationAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "SystemInformation";
    explicit SystemInformationAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class OffhookAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "offhook";
    explicit OffhookAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class SetPresenceAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "SetPresence";
    explicit SetPresenceAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class CPresentingAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "Presenting";
    explicit CPresentingAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

class CIMNotificationAPI : public CRestAPI {
public:
    static constexpr const char* kWord = "IMNotification";
    explicit CIMNotificationAPI(RestMessageHandler* handler) : CRestAPI(kWord), m_pMessageHandler(handler) {}
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest& request,
                   Poco::Net::HTTPServerResponse& response) override;

private:
    RestMessageHandler* m_pMessageHandler;
};

} // namespace kolt_sdk::restadapter
