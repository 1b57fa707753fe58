#include "sdk/browsercalllistener/web_socket_sf_handler.h"

#include <exception>

namespace kolt_sdk::wsadapter {

using kolt_sdk::logmanager::LOG_DEBUG;
using kolt_sdk::logmanager::LOG_WARNING;

namespace {

constexpr const char* kNotConnected = "softphone connection is not established.";
constexpr const char* kNotLoggedIn = "Either connection is not established or softphone is not logged in.";
constexpr const char* kWSNotLoggedIn = "WS SF is not logged in.";

WBCC::CallDirection DirectionOfEvent(const std::string& event, const char* incoming, const char* outgoing) {
    if (event == incoming) return WBCC::DIRECTION_INCOMING;
    if (event == outgoing) return WBCC::DIRECTION_OUTGOING;
    return WBCC::DIRECTION_NONE;
}

} // namespace

template <typename Cfg>
std::atomic<int> CWebSocketSFHandler<Cfg>::m_iSPCount{0};

template <typename Cfg>
CWebSocketSFHandler<Cfg>::CWebSocketSFHandler(std::shared_ptr<Server> server, std::weak_ptr<void> connection,
                                              const std::string& name,
                                              std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager)
    : m_strSoftphoneName(name), m_pServer(std::move(server)), m_pLogManager(std::move(logManager)),
      m_hConnection(std::move(connection)) {
    Log(LOG_DEBUG, "CWebSocketSFHandler", "Construct CWebSocketSFHandler");
    // The listener routes this connection's messages here once it has registered the handler; the
    // lookup only refuses a handle that names no live connection.
    if (m_pServer) m_pServer->get_con_from_hdl(m_hConnection);
}

template <typename Cfg>
void CWebSocketSFHandler<Cfg>::Log(int level, const char* component, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, __LINE__, text);
}

// ---- receive path ----

template <typename Cfg>
void CWebSocketSFHandler<Cfg>::_OnWSMessage(std::shared_ptr<Server> server, websocketpp::connection_hdl connection,
                                            MessagePtr message) {
    try {
        Log(LOG_DEBUG, "_OnWSMessage", "Received WebSocket Message");
        const std::string& payload = message->get_payload();
        Poco::JSON::Object::Ptr object;
        bool strict = true;
        try {
            Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
            Poco::Dynamic::Var parsed = parser.parse(payload);
            if (parsed.isEmpty()) return;
            object = parsed.extract<Poco::JSON::Object::Ptr>();
        } catch (const Poco::Exception&) {
            // Only a text the strict reader cannot take goes to the second one; a failure further on
            // would otherwise be handled, and reported, twice.
            strict = false;
        }

        std::string error;
        if (strict) {
            WebSFMessage record(object);
            const int result = HandleMessage(&record, error);
            if (record.GetEventType() != "Request") return;
            WebSocketAcknowledgement ack;
            ack.SetReturnCode(result);
            ack.SetEvent(record.GetEvent());
            ack.SetCallID(record.GetCallID());
            ack.SetConfID(record.GetConfID());
            ack.SetHSStatus(record.GetHSStatus());
            ack.SetHeadsetPath(record.GetHeadsetPath());
            ack.SetProductVersion(record.GetProductVersion());
            ack.SetProductName(record.GetProductName());
            ack.SetFileVersion(record.GetFileVersion());
            Acknowledge(server, connection, message->get_opcode(), ack);
            return;
        }

        nlohmann::json document;
        try {
            document = kolt_sdk::common_utils::ParseJsonFallback(payload);
        } catch (const kolt_sdk::common_utils::JsonFallbackError& e) {
            Log(LOG_WARNING, "_OnWSMessage", e.what());
            return;
        }
        WebSFMessage record(document);
        const int result = HandleMessage(&record, error);
        if (record.GetEventType() != "Request") return;
        WebSocketAcknowledgement ack;
        ack.SetReturnCode(result);
        ack.SetEvent(record.GetEvent());
        ack.SetCallID(record.GetCallID());
        ack.SetConfID(record.GetConfID());
        ack.SetProductVersion(record.GetProductVersion());
        ack.SetProductName(record.GetProductName());
        ack.SetFileVersion(record.GetFileVersion());
        Acknowledge(server, connection, message->get_opcode(), ack);
    } catch (const std::exception& e) {
        // A bridge call that throws must not end the server's io loop.
        Log(LOG_WARNING, "_OnWSMessage", std::string("Message handling failed: ") + e.what());
    }
}

template <typename Cfg>
void CWebSocketSFHandler<Cfg>::Acknowledge(const std::shared_ptr<Server>& server,
                                           websocketpp::connection_hdl connection,
                                           websocketpp::frame::opcode::value opcode,
                                           const WebSocketAcknowledgement& ack) {
    if (!server) return;
    websocketpp::lib::error_code error;
    {
        std::lock_guard<std::mutex> lock(BrowserCallListener::WsSendLimit::Lock());
        server->send(connection, ack.GetAcknowledgement(), opcode, error);
    }
    if (error) {
        Log(LOG_WARNING, "_OnWSMessage", "Sending message failed because: " + error.message());
        return;
    }
    Log(LOG_WARNING, "_OnWSMessage", "Sent Acknowledgement");
}

// ---- dispatch ----

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleMessage(WebSFMessage* message, std::string& error) {
    switch (message->GetWBCCEvent()) {
    case WBCC::SP_LOGGED_IN:
        return HandleSFLogin(message, error);
    case WBCC::SP_LOGGED_OUT:
        return HandleSFLogout(message, error);
    case WBCC::CALL_CREATED:
        return HandleCallCreationEvent(message, error);
    case WBCC::CALL_ACCEPTED:
        return _HandleCallUpdationEvent(message, error);
    case WBCC::CALL_ENDED:
        return _HandleCallDeleteEvent(message, error);
    case WBCC::CONF_CALL_STARTED:
    case WBCC::CONF_CALL_ENDED:
    case WBCC::CONF_CALL_ON_HOLD:
    case WBCC::CONF_CALL_RESUMED:
        return _HandleConferenceEvent(message, error);
    case WBCC::CALL_HELD:
    case WBCC::CALL_RESUMED:
    case WBCC::CALL_REJECTED:
        return HandleCallIdEvent(message, error);
    case WBCC::CALL_MUTED:
        return _HandleMuteEvent(true, error);
    case WBCC::CALL_UNMUTED:
        return _HandleMuteEvent(false, error);
    case WBCC::CALL_FAILED:
        return _HandleCallFailedEvent(message, error);
    case WBCC::REDIAL_RESPONSE:
        return _HandleRedialEvent(message, error);
    case WBCC::ESTABLISH_CONNECTION:
        return HandleEstablishConnection(message, error);
    case WBCC::TERMINATE_CONNECTION:
        return HandleTerminateConnection(message, error);
    case WBCC::OFF_HOOK_RESPONSE:
        return _HandleOffHookEvent(message, error);
    case WBCC::ENABLE_LOGGING:
        return _HandleEnableLoggingEvent(message, error);
    case WBCC::DISABLE_LOGGING:
        return _HandleDisableLoggingEvent(message, error);
    case WBCC::DND_INCOMING_CALL_ACCEPTED:
        return _HandleDNDIncomingCallAccept(message, error);
    case WBCC::ACTIVE_DEVICE_CHANGED:
        return _HandleActiveDeviceChangedEvent(message, error);
    case WBCC::SYSTEM_INFORMATION:
        return _HandleSystemInformationEvent(message, error);
    case WBCC::SET_PRESENCE:
        return _HandleSetPresenceRequest(message, error);
    case WBCC::IM_NOTIFICATION:
        return HandleSetIMNotificationReq(message, error);
    case WBCC::PRESENTING_STATUS:
        return HandleSetPresentingStatusReq(message, error);
    case WBCC::DND_STATUS:
        return HandleSetDNDStatusReq(message, error);
    default:
        return WBCC::WBCC_INVALID_MESSAGE;
    }
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::IsProtocolVersionValid(std::string& version) const {
    for (const char* valid : WBCC::VALID_WEBSOCKET_VERSIONS) {
        if (version == valid) return true;
    }
    return false;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleEstablishConnection(WebSFMessage* message, std::string& error) {
    const char* tag = "HandleEstablishConnection";
    Log(LOG_DEBUG, tag, "Establish Connection");
    if (m_bConnectionEstablished) {
        Log(LOG_DEBUG, tag, "Softphone already connected.");
        error = "softphone connection is already established.";
        return WBCC::WBCC_ALREADY_ESTABLISHED;
    }
    std::string version = message->GetProtocolVersion();
    if (!IsProtocolVersionValid(version)) {
        Log(LOG_DEBUG, tag, "Invalid Protocol Version : " + version);
        error = "The Protocol Version entered is invalid";
        return WBCC::WBCC_INVALID_PROTOCOL_VERSION;
    }
    Log(LOG_DEBUG, tag, "WebSocket Protocol Version : " + version);
    std::string name, icon;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_strProtocolVersion = version;
        name = message->GetSPName();
        const size_t prefix = sizeof(WBCC::SOFTPHONE_STR) - 1;
        if (name.find(WBCC::SOFTPHONE_STR) != std::string::npos) name = name.substr(prefix);
        if (name == WebSFMessage::kUnnamed) name += " " + std::to_string(++m_iSPCount);
        m_strSoftphoneName = name;
        m_strIconImage = message->GetSPIconImage();
        m_strBrandName = message->GetSPBrandName();
        m_strSoftphoneVersion = message->GetSPVersion();
        icon = m_strIconImage;
    }
    m_bRedialSupported = message->GetRedialSupport() == "Yes";
    m_bOffHookSupported = message->GetOffHookSupport() == "Yes";
    m_bMuteSupported = message->GetMuteSupport() == "Yes";
    m_bDNDSupported = message->GetDNDOption() == "Yes";
    Log(LOG_DEBUG, tag, "WebSocket Softphone Registering");
    const int result =
        WSSoftPhoneRegister(name, icon, m_bRedialSupported, m_bOffHookSupported, m_bMuteSupported, error);
    if (result == 0) {
        Log(LOG_DEBUG, tag, "WebSocket Softphone Registration is successful");
        m_bConnectionEstablished = true;
    }
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleTerminateConnection(WebSFMessage*, std::string& error) {
    const char* tag = "HandleTerminateConnection";
    Log(LOG_DEBUG, tag, "Start Terminate Connection");
    int result = WBCC::WBCC_CONNECTION_NOT_ESTABLISHED;
    if (!m_bConnectionEstablished) {
        error = kNotConnected;
        Log(LOG_DEBUG, tag, error);
    } else {
        WSSoftPhoneConnectionChanged(false, error);
        result = WSSoftPhoneUnRegister(error);
        m_bConnectionEstablished = false;
        m_bLoggedIn = false;
        Log(LOG_DEBUG, tag, "Successfully terminated connection");
    }
    Log(LOG_DEBUG, tag, "End Terminate Connection");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleSFLogin(WebSFMessage*, std::string& error) {
    const char* tag = "HandleSFLogin";
    Log(LOG_DEBUG, tag, "Start Login");
    int result;
    if (!m_bConnectionEstablished) {
        error = kNotConnected;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_CONNECTION_NOT_ESTABLISHED;
    } else if (m_bLoggedIn) {
        error = "softphone is already logged in";
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_ALREADY_ESTABLISHED;
    } else {
        Log(LOG_DEBUG, tag, "Softphone login successful");
        m_bLoggedIn = true;
        result = WSSoftPhoneConnectionChanged(true, error);
    }
    Log(LOG_DEBUG, tag, "End Login");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleSFLogout(WebSFMessage*, std::string& error) {
    const char* tag = "HandleSFLogout";
    Log(LOG_DEBUG, tag, "Start Logout");
    int result;
    if (!m_bConnectionEstablished) {
        error = kNotConnected;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_CONNECTION_NOT_ESTABLISHED;
    } else if (!m_bLoggedIn) {
        error = "softphone is already logged out or softphone has not logged in ever";
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        result = WSSoftPhoneConnectionChanged(false, error);
        m_bLoggedIn = false;
        Log(LOG_DEBUG, tag, "Logout successful");
    }
    Log(LOG_DEBUG, tag, "End Logout");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleCallCreationEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "HandleCallCreationEvent";
    Log(LOG_DEBUG, tag, "Start Call Create");
    int result;
    if (!m_bLoggedIn) {
        error = kNotLoggedIn;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else if (message->GetCallID().empty()) {
        error = "Invalid Call creation message. The CallID is invalid or there is no CallID in the message.";
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_INVALID_MESSAGE;
    } else {
        result = CallCreated(DirectionOfEvent(message->GetEvent(), "IncomingCall", "OutgoingCall"),
                             message->GetCallID(), error);
        Log(LOG_DEBUG, tag, "Call Created");
    }
    Log(LOG_DEBUG, tag, "End Call Create");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleCallUpdationEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleCallUpdationEvent";
    Log(LOG_DEBUG, tag, "Start Call Update");
    const int result = CallAccepted(message->GetCallID(),
                                    DirectionOfEvent(message->GetEvent(), "InCallAccepted", "OutCallAccepted"), error);
    Log(LOG_DEBUG, tag, "Call Accepted");
    Log(LOG_DEBUG, tag, "End Call Update");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleCallDeleteEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleCallDeleteEvent";
    Log(LOG_DEBUG, tag, "Start Call Delete");
    const int result = CallEnded(message->GetCallID(), error);
    Log(LOG_DEBUG, tag, "Call Ended");
    Log(LOG_DEBUG, tag, "End Call Delete");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleConferenceEvent(WebSFMessage* message, std::string& error) {
    struct Kind {
        const char* tag;
        const char* what;
        const char* missing;
        int (CWebSocketSFHandler::*call)(const std::string&, std::string&);
    };
    static const Kind kinds[] = {
        {"_HandleConferenceCallStartEvent", "Conference Call Start",
         "Invalid Conference Call creation message. The ConfID is invalid or there is no ConfID in the message.",
         &CWebSocketSFHandler::ConfCallCreated},
        {"_HandleConferenceCallEndEvent", "Conf Call Ended",
         "Invalid Conference Call End message. The CallID is invalid or there is no CallID in the message.",
         &CWebSocketSFHandler::ConfCallEnded},
        {"_HandleConferenceCallOnHoldEvent", "Conf Call on Hold",
         "Invalid Conference Call hold message. The ConfID is invalid or there is no ConfID in the message.",
         &CWebSocketSFHandler::ConfCallOnHold},
        {"_HandleHeldConfCallResumedEvent", "Resume Held Conf Call",
         "Invalid Held Conference Call Resumed message. The ConfID is invalid or there is no ConfID in the "
         "message.",
         &CWebSocketSFHandler::ConfCallResumed},
    };
    const Kind& kind = kinds[message->GetWBCCEvent() - WBCC::CONF_CALL_STARTED];
    Log(LOG_DEBUG, kind.tag, std::string("Start ") + kind.what);
    int result;
    if (!m_bLoggedIn) {
        error = kNotLoggedIn;
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else if (message->GetConfID().empty()) {
        error = kind.missing;
        result = WBCC::WBCC_INVALID_MESSAGE;
    } else {
        // Through the interface: the bridge's adapter answers.
        result = (this->*kind.call)(message->GetConfID(), error);
    }
    Log(LOG_DEBUG, kind.tag, std::string("End ") + kind.what);
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleCallIdEvent(WebSFMessage* message, std::string& error) {
    struct Kind {
        WBCC::WBCCEvents event;
        const char* tag;
        const char* what;
        const char* missing;
        int (CWebSocketSFHandler::*call)(const std::string&, std::string&);
    };
    static const Kind kinds[] = {
        {WBCC::CALL_HELD, "HandleCallHoldEvent", "Call Hold",
         "Invalid Call Held message. The CallID is invalid or there is no CallID in the message.",
         &CWebSocketSFHandler::CallHeld},
        {WBCC::CALL_RESUMED, "HandleCallResumeEvent", "Call Resume",
         "Invalid Call Resumed message. The CallID is invalid or there is no CallID in the message.",
         &CWebSocketSFHandler::CallResumed},
        {WBCC::CALL_REJECTED, "HandleCallRejectedEvent", "Call Rejected",
         "Invalid Call Rejected message. The CallID is invalid or there is no CallID in the message.",
         &CWebSocketSFHandler::CallRejected},
    };
    const Kind* kind = &kinds[0];
    for (const Kind& k : kinds) {
        if (k.event == message->GetWBCCEvent()) kind = &k;
    }
    Log(LOG_DEBUG, kind->tag, std::string("Start ") + kind->what);
    int result;
    if (!m_bLoggedIn) {
        error = kNotLoggedIn;
        Log(LOG_DEBUG, kind->tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else if (message->GetCallID().empty()) {
        error = kind->missing;
        Log(LOG_DEBUG, kind->tag, error);
        result = WBCC::WBCC_INVALID_MESSAGE;
    } else {
        result = (this->*kind->call)(message->GetCallID(), error);
    }
    Log(LOG_DEBUG, kind->tag, std::string("End ") + kind->what);
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleMuteEvent(bool mute, std::string& error) {
    const char* tag = mute ? "_HandleMuteHSEvent" : "_HandleUnmuteHSEvent";
    const char* what = mute ? "Mute" : "Unmute";
    Log(LOG_DEBUG, tag, std::string("Start ") + what);
    int result;
    if (!m_bLoggedIn || !m_bMuteSupported) {
        error = kWSNotLoggedIn;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        m_bMuted = mute;
        result = CallMuted(mute, error);
        Log(LOG_DEBUG, tag, mute ? "Call muted " : "Call unmuted");
    }
    Log(LOG_DEBUG, tag, std::string("End ") + what);
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleCallFailedEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleCallFailedEvent";
    Log(LOG_DEBUG, tag, "Start Call Failed");
    const int result = CallFailed(message->GetCallID(), error);
    Log(LOG_DEBUG, tag, "Call failed");
    Log(LOG_DEBUG, tag, "End Call Failed");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleOffHookEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleOffHookEvent";
    Log(LOG_DEBUG, tag, "Start OffHook");
    int result;
    if (!m_bLoggedIn || !m_bOffHookSupported) {
        error = kWSNotLoggedIn;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        const int number = message->GetIDForResponse();
        if (static_cast<uint32_t>(number) == m_uiResponseID.load()) {
            result = OffHookResponse(number, error);
            Log(LOG_DEBUG, tag, "Offhook Reponse");
        } else {
            error = "OffHook Failed.";
            Log(LOG_DEBUG, tag, error);
            result = WBCC::WBCC_INVALID_MESSAGE;
        }
    }
    Log(LOG_DEBUG, tag, "End OffHook");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleRedialEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleRedialEvent";
    Log(LOG_DEBUG, tag, "Start Redial");
    int result;
    if (!m_bLoggedIn || !m_bRedialPending) {
        error = kWSNotLoggedIn;
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else if (message->GetWBCCReturnCode() != 0) {
        error = "Invalid Message. CallPlacedTo field is empty which shouldn't be.";
        result = WBCC::WBCC_INVALID_MESSAGE;
    } else {
        std::string called;
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            m_strCallPlacedTo = message->GetCallPlacedTo();
            called = m_strCallPlacedTo;
        }
        m_bRedialPending = false;
        result = RedialLastUserResponse(static_cast<int>(m_uiResponseID.load()), called.c_str(), error);
        Log(LOG_DEBUG, tag, "Redial Last User " + called);
    }
    if (m_bRedialPending) {
        std::string failed;
        result = CallFailed(failed, error);
    }
    Log(LOG_DEBUG, tag, "End Redial");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleEnableLoggingEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleEnableLoggingEvent";
    Log(LOG_DEBUG, tag, "Start Enable Logging");
    int result;
    if (!m_bLoggedIn) {
        error = kNotLoggedIn;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else if (message->GetLogFileName().empty()) {
        error = "Invalid EnableLogging message. The LogFileName is empty or there is no LogFileName in the message.";
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_INVALID_MESSAGE;
    } else {
        result = EnableLogging(message->GetLogFileName(), error);
        Log(LOG_DEBUG, tag, "Eabled Logging");
    }
    Log(LOG_DEBUG, tag, "End Enable Logging");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleDisableLoggingEvent(WebSFMessage*, std::string& error) {
    const char* tag = "_HandleDisableLoggingEvent";
    Log(LOG_DEBUG, tag, "Start Disable Logging");
    int result;
    if (!m_bLoggedIn) {
        error = kNotLoggedIn;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        result = DisableLogging(error);
        Log(LOG_DEBUG, tag, "Disable Logging");
    }
    Log(LOG_DEBUG, tag, "End Disable Logging");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleDNDIncomingCallAccept(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleDNDIncomingCallAccept";
    Log(LOG_DEBUG, tag, "Start DNDIncomingCallAccept");
    int result;
    if (!m_bLoggedIn || !m_bDNDSupported) {
        error = "Softphone is not logged in or DND feature is not supported.";
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_DND_NOT_AVAILABLE;
    } else {
        result = DNDCallAccepted(message->GetCallID(), WBCC::DIRECTION_INCOMING, error);
        Log(LOG_DEBUG, tag, "DND Call Accepted");
    }
    Log(LOG_DEBUG, tag, "End DNDIncomingCallAccept");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleActiveDeviceChangedEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleActiveDeviceChangedEvent";
    Log(LOG_DEBUG, tag, "Start Active Device Change");
    int result;
    if (!m_bLoggedIn) {
        error = kNotLoggedIn;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        result = ActiveDeviceChanged(message->GetHSStatus(), message->GetHeadsetPath(), error);
    }
    Log(LOG_DEBUG, tag, "End Active Device Change");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleSystemInformationEvent(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleSystemInformationEvent";
    Log(LOG_DEBUG, tag, "Start System Information");
    std::string name, version, file;
    int result;
    if (GetSystemInformation(name, version, file, error) != 0) {
        error = "Unable to receive system information";
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_FAILED;
    } else {
        message->setProductName(name);
        message->setProductVersion(version);
        message->setFileVersion(file);
        Log(LOG_DEBUG, tag, "Received System Information");
        result = WBCC::WBCC_SUCCESS;
    }
    Log(LOG_DEBUG, tag, "End System Information");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::_HandleSetPresenceRequest(WebSFMessage* message, std::string& error) {
    const char* tag = "_HandleSetPresenceRequest";
    Log(LOG_DEBUG, tag, "Start Presence Request");
    int result;
    if (!m_bLoggedIn) {
        error = "softphone is not logged In";
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        std::string name = GetSoftphoneID();
        std::string state = message->GetPresenceStatus();
        result = SetPresenceRequest(name, state);
        if (result == WBCC::WBCC_INVALID_VALUE) {
            error = "Invalid Json Message. Json Message dosen't contain the right Presence State value.";
            Log(LOG_DEBUG, tag, error);
        }
    }
    Log(LOG_DEBUG, tag, "End Presence Request");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleSetIMNotificationReq(WebSFMessage*, std::string& error) {
    const char* tag = "HandleSetIMNotificationReq";
    Log(LOG_DEBUG, tag, "Start IMNotification Request");
    int result;
    if (!m_bLoggedIn) {
        error = WBCC::SOFTPHONE_NOT_LOGGEDIN;
        Log(LOG_DEBUG, tag, error);
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        result = SetIMNotification();
        Log(LOG_DEBUG, tag, "Setting IMNotification");
        if (result == WBCC::WBCC_INVALID_VALUE) {
            error = WBCC::INVALID_JSON_IM_NOTIFICATION_DATA;
            Log(LOG_DEBUG, tag, error);
        }
    }
    Log(LOG_DEBUG, tag, "End IMNotification Request");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleSetPresentingStatusReq(WebSFMessage* message, std::string& error) {
    const char* tag = "HandleSetPresentingStatusReq";
    Log(LOG_DEBUG, tag, "Start Presenting Status");
    int result;
    if (!m_bLoggedIn) {
        error = WBCC::SOFTPHONE_NOT_LOGGEDIN;
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        result = SetPresentingStatus(message->GetPresentingStatus());
        if (result == WBCC::WBCC_INVALID_VALUE) {
            Log(LOG_DEBUG, tag, "Invalid Presenting data");
            error = WBCC::INVALID_JSON_PRESENTING_DATA;
        } else {
            Log(LOG_DEBUG, tag, "Set Presenting status");
        }
    }
    Log(LOG_DEBUG, tag, "End Presenting Status");
    return result;
}

template <typename Cfg>
int CWebSocketSFHandler<Cfg>::HandleSetDNDStatusReq(WebSFMessage* message, std::string& error) {
    const char* tag = "HandleSetDNDStatusReq";
    Log(LOG_DEBUG, tag, "Start DND Status");
    int result;
    if (!m_bLoggedIn) {
        error = WBCC::SOFTPHONE_NOT_LOGGEDIN;
        result = WBCC::WBCC_NOT_LOGGED_IN;
    } else {
        result = SetDNDStatus(message->GetDNDStatus());
        if (result == WBCC::WBCC_INVALID_VALUE) {
            error = WBCC::SZ_INVALID_DND_OPTION;
            Log(LOG_DEBUG, tag, error);
        }
    }
    Log(LOG_DEBUG, tag, "End DND Status");
    return result;
}

// ---- state ----

template <typename Cfg>
void CWebSocketSFHandler<Cfg>::ResetWebSocketHandler() const {
    Log(LOG_DEBUG, "ResetWebSocketHandler", "Reset CWebSocketSFHandler");
    if (GetSoftphoneID().find(WebSFMessage::kUnnamed) != std::string::npos) --m_iSPCount;
}

template <typename Cfg>
std::string CWebSocketSFHandler<Cfg>::GetProtocolVersion() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strProtocolVersion;
}

template <typename Cfg>
std::string CWebSocketSFHandler<Cfg>::GetSoftphoneID() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strSoftphoneName;
}

template <typename Cfg>
std::string CWebSocketSFHandler<Cfg>::GetSoftphoneBrandName() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strBrandName;
}

template <typename Cfg>
std::string CWebSocketSFHandler<Cfg>::GetSoftphoneVersion() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strSoftphoneVersion;
}

template <typename Cfg>
std::string CWebSocketSFHandler<Cfg>::GetCallPlacedTo() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strCallPlacedTo;
}

template <typename Cfg>
void CWebSocketSFHandler<Cfg>::SetSoftphoneBrandName(const std::string_view& name) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strBrandName = name;
}

template <typename Cfg>
void CWebSocketSFHandler<Cfg>::SetSoftphoneVersion(const std::string_view& version) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strSoftphoneVersion = version;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::Is3CXWebClientSF() {
    std::string lower;
    WBCCStringUtilities::ConvertToLowerString(GetSoftphoneID(), lower);
    return lower == "3cx webclient" || lower.find("3cx") != std::string::npos;
}

// ---- pushes ----

template <typename Cfg>
Poco::Dynamic::Var CWebSocketSFHandler<Cfg>::CallIdValue(const std::string& callId) {
    if (Is3CXWebClientSF()) return WBCCStringUtilities::ConvertStringToInteger(callId);
    return callId;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::Deliver(const char* operation, const Poco::JSON::Object& object, const char* success,
                                       const std::string& prefix) {
    try {
        std::ostringstream text;
        object.stringify(text, 0, -1);
        if (!m_pServer) throw websocketpp::exception("no server");
        std::lock_guard<std::mutex> lock(BrowserCallListener::WsSendLimit::Lock());
        m_pServer->send(m_hConnection, text.str(), websocketpp::frame::opcode::text);
        Log(LOG_DEBUG, operation, success);
        return true;
    } catch (const std::exception& e) {
        Log(LOG_WARNING, operation, prefix + e.what());
        return false;
    }
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendOffHookMessage(int requestNumber, const std::string& headsetPath) {
    const char* tag = "SendOffHookMessage";
    Log(LOG_DEBUG, tag, "Start OffHook");
    bool sent = false;
    if (m_bLoggedIn && m_bOffHookSupported) {
        m_uiResponseID = static_cast<uint32_t>(requestNumber);
        Poco::JSON::Object object(0);
        object.set("Event", "OffHook");
        object.set("EventType", "Request");
        object.set("HeadsetPath", headsetPath);
        object.set("IDForResponse", requestNumber);
        sent = Deliver(tag, object, "Sent off hook message", "Exception during SendOffHookMessage: ");
    }
    Log(LOG_DEBUG, tag, "End OffHook");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendOnHookMessage() {
    const char* tag = "SendOnHookMessage";
    Log(LOG_DEBUG, tag, "Start Onhook message");
    bool sent = false;
    if (m_bLoggedIn && m_bOffHookSupported) {
        Poco::JSON::Object object(0);
        object.set("Event", "OnHook");
        object.set("EventType", "Notification");
        object.set("Reason", "Headset event failed");
        sent = Deliver(tag, object, "Sent on hook message", "Exception during SendOnHookMessage: ");
    }
    Log(LOG_DEBUG, tag, "End Onhook message");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendCallAcceptEvent(const std::string& callId) {
    const char* tag = "SendCallAcceptEvent";
    Log(LOG_DEBUG, tag, "Start Call Accept");
    Poco::JSON::Object object(0);
    object.set("CallID", CallIdValue(callId));
    object.set("Event", "InCallAccepted");
    object.set("EventType", "Notification");
    const bool sent = Deliver(tag, object, "Send call accept event", "Exception during SendCallAcceptEvent: ");
    Log(LOG_DEBUG, tag, "End Call Accept");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendCallEvent(const std::string& callId, std::string eventName) {
    const char* tag = "SendCallEvent";
    Log(LOG_DEBUG, tag, "Start Call");
    Poco::JSON::Object object(0);
    object.set("CallID", CallIdValue(callId));
    object.set("Event", eventName);
    object.set("EventType", "Notification");
    const bool sent = Deliver(tag, object, "Sent Call Event", "Exception during SendCallEvent: ");
    Log(LOG_DEBUG, tag, "End Call");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendCallEndEvent(const std::string& callId, bool rejected, bool conference) {
    const char* tag = "SendCallEndEvent";
    Log(LOG_DEBUG, tag, "Start Call End");
    Poco::JSON::Object object(0);
    const Poco::Dynamic::Var id = CallIdValue(callId);
    object.set("CallID", id);
    if (conference) object.set("ConfID", id);
    object.set("Event", rejected ? "InCallRejected" : "CallEnded");
    object.set("EventType", "Notification");
    const bool sent = Deliver(tag, object, "Sent Call End Event", "Exception during SendCallEndEvent: ");
    Log(LOG_DEBUG, tag, "End");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendListenerClosingEvent() {
    const char* tag = "SendListenerClosingEvent";
    Log(LOG_DEBUG, tag, "Start Listener Closed");
    Poco::JSON::Object object(0);
    object.set("Event", "ListenerClosed");
    object.set("EventType", "Notification");
    object.set("Reason", "Shutting down core");
    const bool sent =
        Deliver(tag, object, "Send listener closing event", "Exception during SendListenerClosingEvent: ");
    Log(LOG_DEBUG, tag, "End Listener Closed");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendSocketConnectionNotification(bool success) {
    const char* tag = "SendSocketConnectionNotification";
    Log(LOG_DEBUG, tag, "Start Socket Connection Notification");
    Poco::JSON::Object object(0);
    object.set("Event", "SocketConnected");
    object.set("EventType", "Notification");
    object.set("ReturnCode", success ? 0 : 1);
    // A frame that could not be queued is reported as not sent.
    const bool sent =
        Deliver(tag, object, "Send Socket Connection", "Exception during SendSocketConnectionNotification: ");
    Log(LOG_DEBUG, tag, "End Socket Connection Notification");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendMuteEvent(bool mute) {
    const char* tag = "SendMuteEvent";
    Log(LOG_DEBUG, tag, "Start Mute");
    bool sent = false;
    if (m_bLoggedIn && m_bMuteSupported) {
        Poco::JSON::Object object(0);
        object.set("Event", mute ? "MuteSoftphone" : "UnmuteSoftphone");
        object.set("EventType", "Notification");
        sent = Deliver(tag, object, "Send Mute Status", "Exception during SendMuteEvent: ");
        if (sent) m_bMuted = mute;
    }
    Log(LOG_DEBUG, tag, "End Mute");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendHeadsetConnectionMessage(const std::string& name, const std::string& type,
                                                            const std::string& path, bool connected) {
    const char* tag = "SendHeadsetConnectionMessage";
    Log(LOG_DEBUG, tag, "Start Headset Connection Message");
    bool sent = false;
    if (m_bLoggedIn) {
        Poco::JSON::Object object(0);
        object.set("Event", connected ? "HeadsetConnected" : "HeadsetDisconnected");
        object.set("EventType", "Notification");
        object.set("HeadsetName", name);
        object.set("HeadsetPath", path);
        object.set("HeadsetType", type);
        sent =
            Deliver(tag, object, "Sent Headset Connection Message", "Exception during SendHeadsetConnectionMessage: ");
    }
    Log(LOG_DEBUG, tag, "End Headset Connection Message");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendHeadsetAvailableMessage(const std::string& name, const std::string& type,
                                                           const std::string& path, bool available) {
    const char* tag = "SendHeadsetAvailableMessage";
    Log(LOG_DEBUG, tag, "Start Headset Available Message");
    bool sent = false;
    if (m_bLoggedIn) {
        Poco::JSON::Object object(0);
        object.set("Event", available ? "HeadsetAvailable" : "HeadsetRemoved");
        object.set("EventType", "Notification");
        object.set("HeadsetName", name);
        object.set("HeadsetPath", path);
        object.set("HeadsetType", type);
        sent = Deliver(tag, object, "Sent Headset Available Message", "Exception during SendHeadsetAvailableMessage: ");
    }
    Log(LOG_DEBUG, tag, "End Headset Available Message");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendRedialMessage(int requestNumber, const std::string& headsetPath) {
    const char* tag = "SendRedialMessage";
    Log(LOG_DEBUG, tag, "Start Redial");
    bool sent = false;
    if (m_bLoggedIn && m_bRedialSupported) {
        m_uiResponseID = static_cast<uint32_t>(requestNumber);
        m_bRedialPending = true;
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            m_strCallPlacedTo.clear();
        }
        Poco::JSON::Object object(0);
        object.set("Event", "RedialLastUser");
        object.set("EventType", "Request");
        object.set("HeadsetPath", headsetPath);
        object.set("IDForResponse", requestNumber);
        sent = Deliver(tag, object, "Sent redial message", "Exception during SendRedialMessage: ");
    }
    Log(LOG_DEBUG, tag, "End Redial");
    return sent;
}

template <typename Cfg>
bool CWebSocketSFHandler<Cfg>::SendInCallAcceptOffHookMessage(const std::string& callId,
                                                              const std::string& headsetPath) {
    const char* tag = "SendInCallAcceptOffHookMessage";
    Log(LOG_DEBUG, tag, "Start Call Accept on Offhook");
    Poco::JSON::Object object(0);
    object.set("CallID", CallIdValue(callId));
    object.set("Event", "InCallAcceptedOnOffhook");
    object.set("EventType", "Notification");
    object.set("HeadsetPath", headsetPath);
    const bool sent = Deliver(tag, object, "Sent Call Accept", "");
    Log(LOG_DEBUG, tag, "End Call Accept on Offhook");
    return sent;
}

template class CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>;
template class CWebSocketSFHandler<websocketpp::config::asio_tls>;

} // namespace kolt_sdk::wsadapter
