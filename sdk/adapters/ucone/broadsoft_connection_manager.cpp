/*
 * Translates between the connection and the softphone events object. Notifications become events
 * that carry the call id as text, and requests become commands sent through Send. Requests that
 * name no call are completed from remembered values: mute uses the call opened last, redial the
 * last outgoing contact and address. Notifications write these values and requests read them,
 * possibly on different threads, so m_idsMutex guards them and is released before an event or
 * command goes out.
 */
#include "sdk/adapters/ucone/broadsoft_connection_manager.h"

#include "sdk/adapters/ucone/broadsoft_defs.h"

namespace kolt_sdk::uconebridge {

CBroadSoftConnectionManager::CBroadSoftConnectionManager(std::shared_ptr<logmanager::ILogManager> logManager,
                                                         IBroadSoftSPEvents& events, int interval,
                                                         std::chrono::milliseconds channelDelay)
    : m_logManager(std::move(logManager)), m_spEvents(events) {
    Log(logmanager::LOG_DEBUG, "CBroadSoftConnectionManager", "Creating Connection Manager");
    // Done last because Create starts the registration thread, which can lead to calls on this
    // object; by now all member initialisers have run.
    m_connection = CBroadSoftConnection::Create(m_logManager, *this, interval, channelDelay);
}

CBroadSoftConnectionManager::~CBroadSoftConnectionManager() {
    // The connection calls this object: it stops before this object goes, whoever forgot to stop it.
    if (m_connection) m_connection->DestroyConnection();
}

void CBroadSoftConnectionManager::Log(int level, const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, __LINE__, text);
}

void CBroadSoftConnectionManager::DestroyConnectionManager() const {
    Log(logmanager::LOG_DEBUG, __func__, "Destroy Connection Manager");
    m_connection->DestroyConnection();
}

// Runs with the connection's listener mutex held, as does OnMessageReceived. A receiver that
// called DestroyConnectionManager from one of these events would wait for a lock its own thread
// holds.
void CBroadSoftConnectionManager::OnConnectionChanged(bool signedIn) {
    Log(logmanager::LOG_DEBUG, __func__, "On Connection Changed");
    m_spEvents.RequestLogin(signedIn);
}

void CBroadSoftConnectionManager::OnMessageReceived(const CBroadSoftMessage& message) {
    Log(logmanager::LOG_DEBUG, __func__, "On Message Received");
    const std::string id = std::to_string(message.GetCallId());
    switch (message.GetBroadSoftMsgType()) {
    case BS_EVENT_NEW_CALL:
        // An incoming call is reported by its "ringing" state.
        if (message.GetBroadSoftCallDirection() == BS_DIRECTION_OUTGOING) {
            {
                // Stored before the event goes out, so a redial made in response already finds
                // this call. The next outgoing call replaces both values.
                std::lock_guard<std::mutex> lock(m_idsMutex);
                m_lastOutgoingAddress = message.GetBroadSoftCallAddress();
                m_lastOutgoingContactId = std::to_string(message.GetContactId());
            }
            m_spEvents.ProcessOutgoingCall(id);
        }
        break;
    case BS_EVENT_CALL_STATE:
        HandleCallState(message);
        break;
    case BS_EVENT_CALL_MUTE:
        m_spEvents.ProcessMuteCall(message.GetMuteStatus());
        break;
    default:
        Log(logmanager::LOG_TRACE, __func__, "Message is not processed in connection manager");
        break;
    }
}

void CBroadSoftConnectionManager::HandleCallState(const CBroadSoftMessage& message) {
    const std::string id = std::to_string(message.GetCallId());
    switch (message.GetStatus()) {
    case BS_STATE_RINGING:
        if (message.GetBroadSoftCallDirection() == BS_DIRECTION_INCOMING)
            m_spEvents.ProcessIncomingCall(id);
        else
            Log(logmanager::LOG_DEBUG, __func__, "Not an incoming call. Ringing is not processed");
        break;
    case BS_STATE_OPEN: {
        {
            // The call opened last becomes the target for mute; a hold leaves the target as it is.
            std::lock_guard<std::mutex> lock(m_idsMutex);
            m_activeCallId = id;
        }
        m_spEvents.ProcessActiveCall(id);
        break;
    }
    case BS_STATE_HOLD:
        m_spEvents.ProcessHoldCall(id);
        break;
    case BS_STATE_CLOSED: {
        {
            std::lock_guard<std::mutex> lock(m_idsMutex);
            // Only the target's own end clears it: if call 7 opens and then call 8, closing 7
            // leaves 8 as the target.
            if (m_activeCallId == id) m_activeCallId.clear();
        }
        m_spEvents.ProcessEndCall(id);
        break;
    }
    default:
        break;
    }
}

// Blocks until the client answers or the request fails. The result is not returned;
// SendRESTRequest logs it.
void CBroadSoftConnectionManager::Send(const char* tag, const std::string& logText, const std::string& command,
                                       const std::string& id, const std::string& extra) {
    Log(logmanager::LOG_DEBUG, tag, logText);
    m_connection->SendRESTRequest(command, id, extra);
}

void CBroadSoftConnectionManager::RequestAcceptCall(const std::string_view& callId) {
    Send(__func__, "Request Accept Call", SZ_BROADSOFT_ANSWERCALL, std::string(callId), "");
}

void CBroadSoftConnectionManager::RequestEndCall(const std::string_view& callId) {
    Send(__func__, "Request End Call", SZ_BROADSOFT_ENDCALL, std::string(callId), "");
}

// Hold and resume share one command and differ in the last argument, one or zero.
void CBroadSoftConnectionManager::RequestHoldCall(const std::string_view& callId) {
    Send(__func__, "Request Hold Call", SZ_BROADSOFT_HOLDCALL, std::string(callId), SZ_BROADSOFT_ONE);
}

void CBroadSoftConnectionManager::RequestResumeCall(const std::string_view& callId) {
    Send(__func__, "Request Resume Call", SZ_BROADSOFT_HOLDCALL, std::string(callId), SZ_BROADSOFT_ZERO);
}

// Sends the same command as RequestEndCall; only the log text differs.
void CBroadSoftConnectionManager::RequestRejectCall(const std::string_view& callId) {
    Send(__func__, "Request Reject Call", SZ_BROADSOFT_ENDCALL, std::string(callId), "");
}

void CBroadSoftConnectionManager::RequestRedialLastUser() {
    std::string contactId, address;
    {
        // Copied under one lock, so both values come from the same outgoing call. The lock ends
        // before the request, which can block.
        std::lock_guard<std::mutex> lock(m_idsMutex);
        contactId = m_lastOutgoingContactId;
        address = m_lastOutgoingAddress;
    }
    Send(__func__, "Request Redial User", SZ_BROADSOFT_STARTCOMMUNICATION, contactId, address);
}

void CBroadSoftConnectionManager::RequestMute(bool mute) {
    std::string callId;
    {
        // The request names no call, so the id comes from the call opened last, as kept by
        // HandleCallState.
        std::lock_guard<std::mutex> lock(m_idsMutex);
        callId = m_activeCallId;
    }
    Send(__func__, "Request Mute", SZ_BROADSOFT_MUTECALL, callId, mute ? SZ_BROADSOFT_ONE : SZ_BROADSOFT_ZERO);
}

} // namespace kolt_sdk::uconebridge
