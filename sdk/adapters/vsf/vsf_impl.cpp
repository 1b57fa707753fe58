/*
 * Serves one softphone connection: the receive thread cuts and parses what the socket delivers and
 * posts each known message to the task executor, where Dispatch and Handle acknowledge it and pass
 * it to the device library through m_pEventHandler. That handle is set when a login completes, so
 * the handlers test it first. Messages that come during the login pause wait in m_heldMessages and
 * run in order afterwards. connect starts the work. When the peer leaves or asks to terminate,
 * m_fnRemoval is called away from the receive thread, because the destructor joins that thread.
 */
#include "sdk/adapters/vsf/vsf_impl.h"

#include <cctype>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "sdk/adapters/vsf/vsf_app_version.h"
#include "sdk/adapters/vsf/vsf_xml_message.h"
#include "sdk/common/appdefs.h"
#include "sdk/common/task_executor.h"

namespace kolt_sdk::vsfbridge {

using internal::CXMLMessageObject;
using logmanager::LOG_DEBUG;
using logmanager::LOG_ERROR;
using logmanager::LOG_WARNING;

// Shared by all adapters, hence atomic: two of them may need a made-up name at the same time.
std::atomic<int> CVSFImpl::m_nUnknownSoftphoneCount{0};

// The call requests and what each means to the device library.
const std::map<std::string, appdefs::Events> g_mapVSFEvent = {
    {REQ_XML_MESSAGE_INCOMING_CALL, appdefs::EVENT_INCOMING_CALL},
    {REQ_XML_MESSAGE_FIRST_INCOMING_CALL, appdefs::EVENT_INCOMING_CALL},
    {REQ_XML_MESSAGE_IN_DND_CALL_ACCEPTED, appdefs::EVENT_DND_INCOMING_CALL_ACCEPTED},
    {REQ_XML_MESSAGE_IN_CALL_ACCEPTED, appdefs::EVENT_CALL_ACCEPTED},
    {REQ_XML_MESSAGE_OUT_CALL_ACCEPTED, appdefs::EVENT_CALL_ACCEPTED},
    {REQ_XML_MESSAGE_CALL_RESUMED, appdefs::EVENT_CALL_RESUMED},
    {REQ_XML_MESSAGE_CONF_CALL_RESUMED, appdefs::EVENT_CALL_RESUMED},
    {REQ_XML_MESSAGE_CALL_HELD, appdefs::EVENT_CALL_HELD},
    {REQ_XML_MESSAGE_CONF_CALL_HELD, appdefs::EVENT_CALL_HELD},
    {REQ_XML_MESSAGE_OUT_CALL, appdefs::EVENT_OUTGOING_CALL},
    {REQ_XML_MESSAGE_CONF_CALL_START, appdefs::EVENT_OUTGOING_CALL},
    {REQ_XML_MESSAGE_IN_CALL_REJECTED, appdefs::EVENT_CALL_REJECTED},
    {REQ_XML_MESSAGE_OUT_CALL_REJECTED, appdefs::EVENT_CALL_REJECTED},
    {REQ_XML_MESSAGE_CALL_ENDED, appdefs::EVENT_CALL_ENDED},
    {REQ_XML_MESSAGE_CONF_CALL_END, appdefs::EVENT_CALL_ENDED},
    {REQ_XML_MESSAGE_CALL_FAILED, appdefs::EVENT_CALL_FAILED},
};

namespace {

// The most one read can take. A document of 5000 bytes needs at least three reads (2048 + 2048 +
// 904), which m_cutter joins.
constexpr size_t kReceiveBufferSize = 2048;

// The acknowledgement of each call and logging request.
const std::map<std::string, std::string> kAcknowledgements = {
    {REQ_XML_MESSAGE_INCOMING_CALL, ACK_XML_MESSAGE_INCOMING_CALL},
    {REQ_XML_MESSAGE_FIRST_INCOMING_CALL, ACK_XML_MESSAGE_INCOMING_CALL},
    {REQ_XML_MESSAGE_CALL_ENDED, ACK_XML_MESSAGE_CALL_ENDED},
    {REQ_XML_MESSAGE_CALL_FAILED, ACK_XML_MESSAGE_CALL_FAILED},
    {REQ_XML_MESSAGE_CALL_HELD, ACK_XML_MESSAGE_CALL_HELD},
    {REQ_XML_MESSAGE_CONF_CALL_HELD, ACK_XML_MESSAGE_CONF_CALL_ON_HOLD},
    {REQ_XML_MESSAGE_CONF_CALL_END, ACK_XML_MESSAGE_CONF_CALL_END},
    {REQ_XML_MESSAGE_CALL_RESUMED, ACK_XML_MESSAGE_CALL_RESUMED},
    {REQ_XML_MESSAGE_CONF_CALL_RESUMED, ACK_XML_MESSAGE_CONF_CALL_RESUMED},
    {REQ_XML_MESSAGE_IN_CALL_ACCEPTED, ACK_XML_MESSAGE_IN_CALL_ACCEPTED},
    {REQ_XML_MESSAGE_IN_CALL_REJECTED, ACK_XML_MESSAGE_IN_CALL_REJECTED},
    {REQ_XML_MESSAGE_OUT_CALL_ACCEPTED, ACK_XML_MESSAGE_OUT_CALL_ACCEPTED},
    {REQ_XML_MESSAGE_OUT_CALL_REJECTED, ACK_XML_MESSAGE_OUT_CALL_REJECTED},
    {REQ_XML_MESSAGE_OUT_CALL, ACK_XML_MESSAGE_OUT_CALL},
    {REQ_XML_MESSAGE_CONF_CALL_START, ACK_XML_MESSAGE_CONF_CALL_START},
    {REQ_XML_MESSAGE_IN_DND_CALL_ACCEPTED, ACK_XML_MESSAGE_IN_DND_CALL_ACCEPTED},
    {REQ_XML_MESSAGE_ENABLE_LOGGING, ACK_XML_MESSAGE_ENABLE_LOGGING},
    {REQ_XML_MESSAGE_DISABLE_LOGGING, ACK_XML_MESSAGE_DISABLE_LOGGING},
};

} // namespace

// log is moved into m_pLogManager, so the later members are built from the member and not from the
// parameter; the class must declare m_pLogManager and m_pConnection before the members that use
// them. No thread starts here: the tasks rely on weak_from_this, which works only once a
// shared_ptr owns the adapter.
CVSFImpl::CVSFImpl(std::shared_ptr<logmanager::ILogManager> log, softphone_hub::ISPAdapterListener& hub, int socket,
                   const std::function<void(int)>& removal, std::chrono::milliseconds loginPause)
    : m_nSocket(socket), m_fnRemoval(removal), m_pLogManager(std::move(log)), m_loginPause(loginPause),
      m_pConnection(std::make_shared<VsfConnection>(socket)), m_callControlLogger(m_pLogManager),
      m_listener(m_pLogManager, hub, m_pConnection) {
    Log(LOG_DEBUG, "CVSFImpl", __LINE__, "CVSFImpl constructor called");
    Log(LOG_DEBUG, "CVSFImpl", __LINE__, "start");
    Log(LOG_DEBUG, "CVSFImpl", __LINE__, "End");
}

// Stops the threads before it takes down what they use: first the login timer, then the receive
// thread inside closeConnection, then the device library. It joins both threads, so the last
// reference must not be dropped on either of them.
CVSFImpl::~CVSFImpl() {
    std::lock_guard<std::mutex> lock(m_adapterMutex);
    Log(LOG_DEBUG, "~CVSFImpl", __LINE__, "Destroying instances and sending loggedout event");
    // Cleared before the socket is shut, so that the receive thread, on waking, finds false in its
    // exchange and starts no clean-up for an adapter that is already ending.
    m_bRunning = false;
    {
        // The flag changes under the timer's mutex. Otherwise the timer could test it, miss the
        // notification before falling asleep, and hold the join for the whole pause.
        std::lock_guard<std::mutex> timerLock(m_timerMutex);
        m_bTimerStop = true;
    }
    m_timerWake.notify_all();
    if (m_loginTimer.joinable()) m_loginTimer.join();
    closeConnection();
    // The presence finder was given m_pEventHandler, so it is logged out and released while the
    // handler still exists.
    if (m_pPresenceFinder) {
        m_pPresenceFinder->SetLoginState(false);
        m_pPresenceFinder.reset();
    }
    if (m_pEventHandler) {
        Log(LOG_DEBUG, "~CVSFImpl", __LINE__, "Sending logout event");
        // Sent while m_pCallControl, from which the handler came, is still alive.
        m_pEventHandler->SendLogoutEvent();
    }
    Log(LOG_DEBUG, "~CVSFImpl", __LINE__, "Deleting KOLT sdk instance");
    m_pCallControl.reset();
    m_listener.ResetSoftphoneEventHandler();
    m_pEventHandler.reset();
    Log(LOG_DEBUG, "~CVSFImpl", __LINE__, "Destructor end");
}

// Without a log manager the text is silently dropped, so callers need no test of their own.
void CVSFImpl::Log(int level, const char* tag, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, tag, line, text);
}

// --- frame ---

bool CVSFImpl::connect() {
    // The exchange lets only the first call start the receive thread. A second start would assign
    // over a joinable std::thread, which ends the process.
    if (m_bConnected.exchange(true)) return true;
    return StartReceivingDataFromVSF();
}

bool CVSFImpl::StartReceivingDataFromVSF() {
    Log(LOG_DEBUG, "StartReceivingDataFromVSF", __LINE__, "Start receiving data from VSF");
    try {
        m_receiveThread = std::thread(&CVSFImpl::StartReceive, this);
    } catch (const std::system_error& error) {
        // The process may make no more threads (its limit, or the system's): this connection is refused.
        Log(LOG_ERROR, "StartReceivingDataFromVSF", __LINE__, std::string("No receive thread: ") + error.what());
        m_bRunning = false;
        return false;
    }
    return true;
}

// Runs as the receive thread until m_bRunning falls, a receive gives zero or less, or
// ReceiveDataFromClient returns false. Apart from a terminate request, messages are only parsed
// here and handled on the executor, so a slow handler does not hold up reading.
void CVSFImpl::StartReceive() {
    // Greeted only once the connection has its thread: a refused one hears nothing.
    Log(LOG_DEBUG, "connect", __LINE__, "sending connection request to softphone");
    {
        internal::CVSFXMLMessage greeting(m_pConnection, m_pLogManager);
        greeting.SendEvtSocketConnecetdXML();
    }
    std::vector<char> buffer(kReceiveBufferSize);
    while (m_bRunning) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        ssize_t received = m_pConnection->Receive(buffer.data(), buffer.size());
        if (received <= 0) {
            Log(LOG_DEBUG, "StartReceive", __LINE__, "No Receive data from client");
            break;
        }
        Log(LOG_DEBUG, "StartReceive", __LINE__, "calling function to receive data from client");
        // The text of a read ends at its first NUL byte.
        size_t length = strnlen(buffer.data(), static_cast<size_t>(received));
        // strnlen stops at the received size, so a full buffer without a NUL is not overrun. With
        // a NUL at index 4 of a 10-byte read, 4 bytes go on and 6 are discarded.
        if (!ReceiveDataFromClient(std::string(buffer.data(), length))) break;
    }
    // The peer has gone and neither the destructor nor a terminate request is ending the adapter.
    if (m_bRunning.exchange(false)) StartCleanUp();
}

// Returns false only for a terminate request, which ends the receive loop; documents behind it in
// the same read are then left unhandled. The others are posted in the order they came.
bool CVSFImpl::ReceiveDataFromClient(const std::string& data) {
    Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__, "Raw XML message before separation with XML header delimiter: ");
    // Logged before Add, which replaces the carried text.
    Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__, m_cutter.Carried() + data);
    const internal::VsfDocumentCutter::Pieces pieces = m_cutter.Add(data);
    if (!pieces.declarationFound)
        Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__, "XML header delimiter not found in the raw XML message");
    if (pieces.dropped)
        Log(LOG_WARNING, "ReceiveDataFromClient", __LINE__,
            "Unfinished XML message of " + std::to_string(pieces.dropped) + " bytes dropped");

    for (const std::string& document : pieces.documents) {
        Message message = GetMessageObject(document);
        // Answered on this thread and not posted, so a login pause or a queue of held messages
        // cannot delay it.
        if (message->GetMessgeName() == REQ_XML_MESSAGE_CONNECN_TERMINATE) {
            TerminateConnection(message);
            return false;
        }
        const XMLMessageType type = message->GetMessageType();
        Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__,
            "l_hMsgObj->getMessageType():" + std::to_string(static_cast<int>(type)));
        // An unknown message gets no acknowledgement, and the documents after it are still
        // handled.
        if (type == XML_MESSAGE_TYPE_UNKNOWN) {
            Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__, "Unknown message received: " + message->GetMessgeName());
            continue;
        }
        if (type == XML_MESSAGE_TYPE_CONNECTION)
            Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__, "Handle connection request called");
        else if (type == XML_MESSAGE_TYPE_CALL_EVENT)
            Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__, "Handle call events");
        Post(message);
    }
    return true;
}

CVSFImpl::Message CVSFImpl::GetMessageObject(const std::string& document) const {
    Log(LOG_DEBUG, "GetMessageObject", __LINE__,
        "XML message after separation with XML header delimiter >>>> " + document);
    // The type is worked out from the message name alone, so parsing has to come before the type
    // is set. After this the message is shared with the executor task and only read.
    auto message = std::make_shared<CXMLMessageObject>();
    message->ParseMessage(document.c_str());
    message->SetMessageType(GetXMLMessageType(message->GetMessgeName()));
    return message;
}

void CVSFImpl::TerminateConnection(const Message& message) {
    const std::string requestId = message->GetReqID();
    Log(LOG_DEBUG, "ReceiveDataFromClient", __LINE__, "Request to connect terminate");
    // The acknowledgement goes first, because the clean-up leads to the destructor, which shuts
    // the socket.
    SendConnectionAckToSoftPhone(ACK_XML_MESSAGE_CONNECN_TERMINATE, GetID(), requestId, RC_SUCCESS);
    // The exchange lets one side only start the clean-up: back in StartReceive the flag is already
    // false, and if the destructor cleared it first, nothing starts here.
    if (m_bRunning.exchange(false)) StartCleanUp();
}

// Asks the owner to remove this adapter. The thread is detached because nobody could join it: the
// adapter itself may end on it. When the last reference has already gone, lock gives null and
// nothing is left to do.
void CVSFImpl::StartCleanUp() {
    try {
        // Holds the adapter only while it asks for removal: when that drops the last reference, the
        // adapter ends on this thread, which is not the receive thread its destructor joins.
        std::thread([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->RemoveAdaptorFactoryInstance();
        }).detach();
    } catch (const std::system_error& error) {
        // Without a thread of its own the removal runs as a task: an adapter left listed would hold its
        // place among the connections served for ever.
        Log(LOG_ERROR, "StartCleanUp", __LINE__, std::string("No clean-up thread: ") + error.what());
        common_utils::CKOLTTaskExecutor::AddTask([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->RemoveAdaptorFactoryInstance();
        });
    }
}

void CVSFImpl::RemoveAdaptorFactoryInstance() const {
    // Passes m_nSocket as it was given at construction and not GetSocketID, which is 0 once the
    // connection is closed. An empty std::function would throw when called, hence the test.
    if (m_fnRemoval) m_fnRemoval(m_nSocket);
}

// Must not be called on the receive thread, which would then wait for itself in join.
void CVSFImpl::closeConnection() {
    Log(LOG_DEBUG, "closeConnection", __LINE__,
        "Closing socket connection with socketID: " + std::to_string(GetSocketID()));
    // Shut down first: the reader wakes and ends; the descriptor is closed only once it is joined.
    m_pConnection->Shutdown();
    // Not joinable when connect was never called or the thread could not be made; the descriptor
    // is closed all the same.
    if (m_receiveThread.joinable()) {
        Log(LOG_DEBUG, "~CVSFImpl", __LINE__, "Joining receive thread");
        m_receiveThread.join();
        Log(LOG_DEBUG, "~CVSFImpl", __LINE__, "Receive thread joined");
    }
    m_pConnection->Close();
}

// --- executor ---

void CVSFImpl::Post(const Message& message) {
    // The task holds the message but only a weak reference to the adapter: queued work does not
    // keep a removed adapter alive, and its messages are dropped when their turn comes.
    common_utils::CKOLTTaskExecutor::AddTask([weak = weak_from_this(), message] {
        if (auto self = weak.lock()) self->Dispatch(message);
    });
}

// Holds back every message while a login is pending, so that a call event sent right after the
// login reaches the device library after the login event. m_heldMessages has no lock: this and
// CompleteLogin must not run at the same time.
void CVSFImpl::Dispatch(const Message& message) {
    if (m_bLoginPending) {
        m_heldMessages.push_back(message); // the login's end hands it on, in order
        return;
    }
    Handle(message);
}

// Runs the message at once without looking at m_bLoginPending; Dispatch and CompleteLogin test it
// before they call.
void CVSFImpl::Handle(const Message& message) {
    switch (message->GetMessageType()) {
    case XML_MESSAGE_TYPE_CONNECTION:
        HandleConnectionRequest(message);
        break;
    case XML_MESSAGE_TYPE_CALL_EVENT:
        HandleCallEvents(message);
        break;
    case XML_MESSAGE_TYPE_HEADSET_EVENT:
        HandleHSEventsToSoftPhone(message);
        break;
    case XML_MESSAGE_TYPE_LOGGING:
        HandleLoggingEvents(message);
        break;
    case XML_MESSAGE_TYPE_ACTIVE_DEVICE:
        HandleActiveDeviceChange(message);
        break;
    case XML_MESSAGE_TYPE_PRESENCE:
        HandlePresenceEvent(message);
        break;
    case XML_MESSAGE_TYPE_SYSTEM_INFORMATION:
        HandleSystemInformation(message);
        break;
    case XML_MESSAGE_TYPE_PRESENTING_STATUS:
        HandleSPPresentingStatus(message);
        break;
    case XML_MESSAGE_TYPE_IM_NOTIFICATION:
        HandleIMNotification(message);
        break;
    case XML_MESSAGE_TYPE_DND_STATUS:
        HandleDNDStatus(message);
        break;
    // A type without a case is logged and gets no acknowledgement. A new message type needs a case
    // here as well as in GetXMLMessageType.
    default:
        Log(LOG_DEBUG, "Handle", __LINE__, "Message not handled: " + message->GetMessgeName());
        break;
    }
}

// Handles establishing, login and logout; a terminate request does not get this far, as
// ReceiveDataFromClient takes it. Any other name returns false without an acknowledgement, and
// Handle ignores the result.
bool CVSFImpl::HandleConnectionRequest(const Message& message) {
    const std::string name = message->GetMessgeName();
    const std::string requestId = message->GetReqID();
    const std::string vendorName = message->GetSoftPhoneVendorName();
    const std::string brandName = message->GetSoftPhoneBrandName();
    const std::string version = message->GetSoftPhoneVersion();

    if (name == REQ_XML_MESSAGE_CONNECN_ESTABLISH) {
        Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Request to connect");
        Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Setting vendor softphone name");
        // Comes before the acknowledgement, which carries GetID: a vendor name without letters is
        // answered with the made-up name.
        SetVendorSoftphoneName(vendorName);
        m_listener.SetSoftphoneBrandName(brandName);
        m_listener.SetSoftphoneVersion(version);
        if (message->IsRedialSupported()) m_listener.SetRedialSupportFlag(true);
        SendConnectionAckToSoftPhone(ACK_XML_MESSAGE_CONNECN_ESTABLISH, GetID(), requestId, RC_SUCCESS);
        return true;
    }
    if (name == REQ_XML_MESSAGE_SF_LOGGED_IN) {
        Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Request for SF logged in");
        ReturnCode code = RC_SUCCESS;
        if (!m_pConnection->IsOpen()) {
            Log(LOG_WARNING, "HandleConnectionRequest", __LINE__, "RETURNCODE_CLIENT_NOTREGISTERED");
            code = ClientNotRegistered;
        }
        Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Sending connection acknowledgement to softphone");
        // Zero or less means that the document could not be built or was not sent. It is tried
        // once more, and the login goes on whatever the second try gives.
        if (SendConnectionAckToSoftPhone(ACK_XML_MESSAGE_SF_LOGGED_IN, GetID(), requestId, code) <= 0) {
            Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Sending connection acknowledgement again");
            SendConnectionAckToSoftPhone(ACK_XML_MESSAGE_SF_LOGGED_IN, GetID(), requestId, code);
        }
        // The softphone has its answer by now; the device library hears of the login only after
        // the pause.
        ScheduleLoginCompletion();
        return true;
    }
    if (name == REQ_XML_MESSAGE_SF_LOGGED_OUT) {
        Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Request to log out");
        // Before the first login there is no handle into the device library: only the acknowledgement.
        if (m_pEventHandler) m_pEventHandler->SendLogoutEvent();
        ReturnCode code = m_pConnection->IsOpen() ? RC_SUCCESS : ClientNotRegistered;
        SendConnectionAckToSoftPhone(ACK_XML_MESSAGE_SF_LOGGED_OUT, GetID(), requestId, code);
        Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Notify SFEVT_LOGGED_OUT");
        return true;
    }
    return false;
}

// --- softphone events ---

ReturnCode CVSFImpl::HandleCallEvents(const Message& message) {
    Log(LOG_DEBUG, "HandleCallEvents", __LINE__, "Handle call events - start");
    try {
        const std::string name = message->GetMessgeName();
        // at throws std::out_of_range for a call message that the table lacks. The catch below
        // turns this into Failed, and no acknowledgement is sent.
        const appdefs::Events event = g_mapVSFEvent.at(name);
        std::string callId = message->GetCallID();
        const std::string conferenceId = message->GetConfCallID();
        // A conference is tracked under its own ID: call "7" with conference "0" stays "7", while
        // call "7" with conference "12" becomes "12" for the listener and the device library.
        if (conferenceId != "0") callId = conferenceId;
        Log(LOG_DEBUG, "HandleCallEvents", __LINE__, name);
        // Before the first login there is no handle into the device library: acknowledged only.
        const auto& handler = m_pEventHandler;
        switch (event) {
        case appdefs::EVENT_INCOMING_CALL:
        case appdefs::EVENT_DND_INCOMING_CALL_ACCEPTED:
            if (handler) handler->SendIncomingCallEvent(callId);
            m_listener.SetIncomingCallFlag(callId);
            break;
        case appdefs::EVENT_CALL_ACCEPTED:
        case appdefs::EVENT_CALL_RESUMED:
            m_listener.SetActiveCallID(callId);
            if (handler) handler->SendActiveCallEvent(callId);
            m_listener.ClearIncomingCallFlag(callId);
            break;
        case appdefs::EVENT_CALL_HELD:
            m_listener.SetActiveCallID("");
            if (handler) handler->SendHoldCallEvent(callId);
            break;
        case appdefs::EVENT_OUTGOING_CALL:
            if (handler) handler->SendOutgoingCallEvent(callId);
            // A conference start counts as outgoing and active at once: the device library gets
            // both events, in this order, with the same ID.
            if (name == REQ_XML_MESSAGE_CONF_CALL_START) {
                m_listener.SetActiveCallID(callId);
                if (handler) handler->SendActiveCallEvent(callId);
            }
            break;
        // Rejected, ended and failed calls come through here and are dealt with after the
        // acknowledgement.
        default:
            break;
        }
        SendAckToSoftPhone(message->GetReqID(), name, RC_SUCCESS, conferenceId, callId);
        // A failed call ends like an ended one: the device library would keep it for good otherwise.
        if (event == appdefs::EVENT_CALL_REJECTED || event == appdefs::EVENT_CALL_ENDED ||
            event == appdefs::EVENT_CALL_FAILED) {
            m_listener.SetActiveCallID("");
            m_listener.ClearIncomingCallFlag(callId);
            if (handler) {
                handler->SendMuteStatus(false);
                handler->SendEndCallEvent(callId);
            }
        }
    } catch (const std::exception& error) {
        Log(LOG_DEBUG, "HandleCallEvents", __LINE__, std::string("-  Exception occurred: ") + error.what());
        return Failed;
    }
    Log(LOG_DEBUG, "HandleCallEvents", __LINE__, "Handle call events - end");
    return RC_SUCCESS;
}

// Carries one ID only: the conference ID "12" is sent as such, while "0" or an empty one makes it
// the call ID.
void CVSFImpl::SendAckToSoftPhone(const std::string& requestId, const std::string& requestName, ReturnCode code,
                                  const std::string& conferenceId, const std::string& callId) const {
    CXMLMessageObject acknowledgement;
    acknowledgement.SetSoftPhoneId(GetID());
    acknowledgement.SetRequestId(requestId);
    acknowledgement.SetReturnCode(code);
    if (conferenceId != "0" && !conferenceId.empty())
        acknowledgement.SetConfCallID(conferenceId);
    else
        acknowledgement.SetCallID(callId);
    // A request added to g_mapVSFEvent needs an entry in kAcknowledgements too; otherwise its
    // acknowledgement leaves with no name set here.
    auto name = kAcknowledgements.find(requestName);
    if (name != kAcknowledgements.end()) acknowledgement.SetMessageName(name->second);
    std::string document;
    if (acknowledgement.GetXmlMessageString(document)) SendData(document);
}

void CVSFImpl::HandleHSEventsToSoftPhone(const Message& message) {
    const std::string name = message->GetMessgeName();
    const std::string requestId = message->GetReqID();
    if (name == REQ_XML_MESSAGE_HEADSET_MUTE || name == REQ_XML_MESSAGE_HEADSET_UNMUTE) {
        const bool mute = name == REQ_XML_MESSAGE_HEADSET_MUTE;
        Log(LOG_DEBUG, "HandleHSEventsToSoftPhone", __LINE__, mute ? "Request to mute headset" : "Request to unmute");
        // The listener and the device library take over the new mute state only when the
        // acknowledgement went out; if sending fails, both stay as they were.
        if (!HandleMuteAndUnMuteEvent(requestId, mute)) return;
        m_listener.UpdateMuteStatus(mute);
        if (m_pEventHandler) m_pEventHandler->SendMuteStatus(mute);
    } else if (name == RESP_XML_MESSAGE_OFFHOOK) {
        Log(LOG_DEBUG, "HandleHSEventsToSoftPhone", __LINE__, "Offhook response");
    } else if (name == RESP_XML_MESSAGE_REDIAL) {
        Log(LOG_DEBUG, "HandleHSEventsToSoftPhone", __LINE__, "Redial response");
        // A redial that failed is reported to the device library as an ended call. Other return
        // codes need no step here.
        if (message->GetReturnCode() == Failed && m_pEventHandler)
            m_pEventHandler->SendEndCallEvent(message->GetCallID());
    }
}

// True only when the document could be built and Send returned more than zero, which is what the
// caller makes the mute change depend on.
bool CVSFImpl::HandleMuteAndUnMuteEvent(const std::string& requestId, bool mute) const {
    CXMLMessageObject acknowledgement;
    acknowledgement.SetMessageName(mute ? ACK_XML_MESSAGE_HEADSET_MUTE : ACK_XML_MESSAGE_HEADSET_UNMUTE);
    acknowledgement.SetSoftPhoneId(GetID());
    acknowledgement.SetRequestId(requestId);
    acknowledgement.SetReturnCode(RC_SUCCESS);
    std::string document;
    return acknowledgement.GetXmlMessageString(document) && SendData(document) > 0;
}

void CVSFImpl::HandleLoggingEvents(const Message& message) {
    const std::string name = message->GetMessgeName();
    const std::string requestId = message->GetReqID();
    const bool enable = name == REQ_XML_MESSAGE_ENABLE_LOGGING;
    if (!enable && name != REQ_XML_MESSAGE_DISABLE_LOGGING) return;
    Log(LOG_DEBUG, "HandleLoggingEvents", __LINE__,
        enable ? "Request for enable logging" : "Request for disable logging");
    ReturnCode code = RC_SUCCESS;
    // GetSocketID gives 0 for a closed connection, so this tests whether the connection is still
    // open.
    if (GetSocketID() <= 0) {
        Log(LOG_WARNING, "HandleLoggingEvents", __LINE__, "RETURNCODE_CLIENT_NOTREGISTERED");
        code = ClientNotRegistered;
    }
    {
        std::lock_guard<std::mutex> lock(m_adapterMutex);
        // The empty conference ID makes the acknowledgement carry the call ID field, here with the
        // constant for an invalid ID.
        SendAckToSoftPhone(requestId, name, code, "", INVALID_ID_CONSTANT_STRING);
    }
    Log(LOG_DEBUG, "HandleLoggingEvents", __LINE__, enable ? "ENABLE LOGGING" : " DISABLE LOGGING");
}

// The softphone names a headset by its path and the device library by an instance ID; m_listener
// translates between them. Status 1 is passed on as true and any other number as false, while the
// acknowledgement repeats the number itself.
void CVSFImpl::HandleActiveDeviceChange(const Message& message) {
    const std::string headsetPath = message->GetHeadsetPath();
    const int status = internal::LeadingInteger(message->GetHSStatus());
    m_listener.SetSocketActiveHeadsetPath(headsetPath);
    const std::string instanceId = m_listener.GetMatchingDeviceInstanceID(headsetPath);
    if (m_pEventHandler) m_pEventHandler->SendActiveDeviceChanged(status == 1, instanceId);
    m_listener.SetKoltActiveInstanceId(instanceId);
    SendActiveDeviceChangedAck(message, status, headsetPath);
}

void CVSFImpl::SendActiveDeviceChangedAck(const Message& message, int status, const std::string& headsetPath) const {
    CXMLMessageObject acknowledgement;
    acknowledgement.SetMessageName(ACK_XML_MESSAGE_ACTIVE_DEVICE_CHANGED);
    acknowledgement.SetRequestId(message->GetReqID());
    acknowledgement.SetSoftPhoneId(GetID());
    // The number read from the request is written out again, so the answer may differ from the
    // request's text where that held more than the number.
    acknowledgement.SetHSStatus(std::to_string(status));
    acknowledgement.SetHeadsetPath(headsetPath);
    acknowledgement.SetReturnCode(RC_SUCCESS);
    std::string document;
    if (acknowledgement.GetXmlMessageString(document)) SendData(document);
}

// Serves requests whose answer needs no more than the request ID, the softphone's name and
// success. When the document cannot be built, nothing is sent.
void CVSFImpl::SendPlainAck(const char* name, const Message& request) const {
    CXMLMessageObject acknowledgement;
    acknowledgement.SetMessageName(name);
    acknowledgement.SetRequestId(request->GetReqID());
    acknowledgement.SetSoftPhoneId(GetID());
    acknowledgement.SetReturnCode(RC_SUCCESS);
    std::string document;
    if (acknowledgement.GetXmlMessageString(document)) SendData(document);
}

void CVSFImpl::HandlePresenceEvent(const Message& message) const {
    const std::string state = message->GetPresenceState();
    Log(LOG_DEBUG, "HandlePresenceEvent", __LINE__, "SetPresenceRequest - " + GetID() + ": " + state);
    // Before the first login the state goes nowhere and is not kept for later; the request is
    // still acknowledged as a success.
    if (m_pEventHandler) m_pEventHandler->SendPresence(state);
    SendPlainAck(ACK_XML_MESSAGE_SETPRESENCE, message);
}

// Reads the application bundle's property list. Only a missing executable name makes it fail; an
// empty version is passed on as it is.
bool CVSFImpl::GetSystemInformation(std::string& productName, std::string& version) const {
    productName = getApplicationVersionFromPlist("CFBundleExecutable");
    version = getApplicationVersionFromPlist("CFBundleVersion");
    return !productName.empty();
}

void CVSFImpl::HandleSystemInformation(const Message& message) const {
    CXMLMessageObject acknowledgement;
    acknowledgement.SetMessageName(ACK_XML_MESSAGE_SYSTEMINFORMATION);
    acknowledgement.SetSoftPhoneId(GetID());
    acknowledgement.SetRequestId(message->GetReqID());
    acknowledgement.SetReturnCode(RC_SUCCESS);
    std::string productName, version;
    // Without a product name the acknowledgement still goes out as a success, just without the
    // product fields.
    if (GetSystemInformation(productName, version)) {
        acknowledgement.SetProductName(productName);
        acknowledgement.SetProductVersion(version);
        acknowledgement.SetFileVersion("");
    }
    std::string document;
    if (acknowledgement.GetXmlMessageString(document)) SendData(document);
}

void CVSFImpl::HandleIMNotification(const Message& message) const {
    Log(LOG_DEBUG, "HandleIMNotification", __LINE__, "IM Notification");
    // The notification has no content to hand on: the device library learns only that a message
    // came.
    if (m_pEventHandler) m_pEventHandler->SendIMNotification();
    SendPlainAck(ACK_XML_MESSAGE_IM_NOTIFICATION, message);
}

void CVSFImpl::HandleSPPresentingStatus(const Message& message) const {
    const bool presenting = message->GetPresentingStatus();
    Log(LOG_DEBUG, "HandleSPPresentingStatus", __LINE__, std::string("Presenting status: ") + (presenting ? "1" : "0"));
    if (m_pEventHandler) m_pEventHandler->SendPresentingStatus(presenting);
    SendPlainAck(ACK_XML_MESSAGE_SP_PRESENTING, message);
}

void CVSFImpl::HandleDNDStatus(const Message& message) const {
    const bool on = message->GetDNDStatus();
    Log(LOG_DEBUG, "HandleDNDStatus", __LINE__, std::string("DND status: ") + (on ? "1" : "0"));
    if (m_pEventHandler) m_pEventHandler->SendDNDStatus(on);
    SendPlainAck(ACK_XML_MESSAGE_SP_DNDSTATUS, message);
}

void CVSFImpl::ScheduleLoginCompletion() {
    // The pause must not hold the executor: every other adapter's tasks go on meanwhile.
    m_bLoginPending = true;
    // The join is needed because assigning over a joinable std::thread ends the process.
    if (m_loginTimer.joinable()) m_loginTimer.join(); // the last one has posted its task already
    try {
        // The thread may use the bare this, since the destructor joins it before the members go.
        // The task it posts can outlive the adapter and so takes the weak reference.
        m_loginTimer = std::thread([this, weak = weak_from_this()] {
            {
                std::unique_lock<std::mutex> lock(m_timerMutex);
                // Returns true when the destructor has set the flag, and then no task is posted;
                // false means that the pause ran out. The predicate also keeps a spurious wake-up
                // from cutting the pause short.
                if (m_timerWake.wait_for(lock, m_loginPause, [this] { return m_bTimerStop; })) return;
            }
            common_utils::CKOLTTaskExecutor::AddTask([weak] {
                if (auto self = weak.lock()) self->CompleteLogin();
            });
        });
    } catch (const std::system_error& error) {
        Log(LOG_ERROR, "HandleConnectionRequest", __LINE__, std::string("No login timer: ") + error.what());
        // Without a timer thread the login completes at once, with no pause. If it was itself a
        // held message, this call runs inside CompleteLogin's loop and works on the same queue.
        CompleteLogin();
    }
}

// Makes the call-control instance and then lets the held messages go. The instance is kept for the
// adapter's life; when none could be made, m_pCallControl stays null and the next login tries
// again.
void CVSFImpl::CompleteLogin() {
    if (!m_pCallControl) {
        kolt::callcontrol::sdk::SoftphoneInfoSt softphone;
        softphone.softphoneName = GetID();
        m_pCallControl =
            kolt::callcontrol::sdk::CreateCallControlInstance(softphone, m_listener, m_callControlLogger, false);
        if (m_pCallControl) m_pEventHandler = m_pCallControl->GetSoftphoneEventHandler();
        if (!m_pCallControl || !m_pEventHandler) {
            Log(LOG_ERROR, "HandleConnectionRequest", __LINE__,
                "No call-control instance: the softphone is not logged in");
        } else {
            // The listener gets the handler before the login event is sent, so that it already has
            // it if the login calls back into it.
            m_listener.SetSoftphoneEventHandler(m_pEventHandler);
            Log(LOG_DEBUG, "HandleConnectionRequest", __LINE__, "Notify SFEVT_LOGGED_IN");
            m_listener.SetSoftphoneName(softphone.softphoneName);
            m_pEventHandler->SendLoginEvent();
            ConstructCJPresenceFinder();
        }
    }
    // Cleared after a failed login too; otherwise the held messages, and those still to come,
    // would wait for ever.
    m_bLoginPending = false;
    // What came meanwhile, in order; a held login starts its own pause and holds the rest again.
    while (!m_bLoginPending && !m_heldMessages.empty()) {
        // Taken off the queue before it is handled, since Handle may come back here when no timer
        // thread can be made, and would meet the message again. With a call, a login and a second
        // call held, the first call runs, the login starts its pause and ends the loop, and the
        // second call stays for the next round.
        Message message = std::move(m_heldMessages.front());
        m_heldMessages.pop_front();
        Handle(message);
    }
}

// Does nothing unless the softphone's name equals the constant exactly. It must come after
// m_pEventHandler is set, because the finder is given that handler.
void CVSFImpl::ConstructCJPresenceFinder() {
    if (GetID() != appdefs::softphonestrings::CISCO_JABBER_STRING) return;
    m_pPresenceFinder = std::make_shared<cj_presence_finder::CJPresenceFinder>(m_pLogManager, m_pEventHandler);
    m_pPresenceFinder->SetLoginState(true);
}

// --- any thread ---

ssize_t CVSFImpl::SendConnectionAckToSoftPhone(const std::string& name, const std::string& softphoneId,
                                               const std::string& requestId, ReturnCode code) const {
    Log(LOG_DEBUG, "SendConnectionAckToSoftPhone", __LINE__, "Send Ack to softphone");
    CXMLMessageObject acknowledgement;
    acknowledgement.SetMessageName(name);
    acknowledgement.SetSoftPhoneId(softphoneId);
    acknowledgement.SetRequestId(requestId);
    acknowledgement.SetReturnCode(code);
    std::string document;
    // A document that cannot be built gives 0, which the login request treats like a failed send.
    if (!acknowledgement.GetXmlMessageString(document)) return 0;
    return SendData(document);
}

// Called from the receive thread for a terminate request and from executor tasks for the rest, so
// m_pConnection has to bear calls from several threads.
ssize_t CVSFImpl::SendData(const std::string& document) const {
    return m_pConnection->Send(document);
}

void CVSFImpl::SetVendorSoftphoneName(const std::string& name) {
    bool usable = false;
    // One ASCII letter is enough: "42a" is kept, "42" and an empty name are not. The ranges are
    // written out, so the locale plays no part and the bytes of accented or non-Latin letters do
    // not count.
    for (unsigned char c : name) usable = usable || ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    std::string chosen = name;
    // The counter is raised first, so the first nameless softphone of the process gets 1 after the
    // default ID and the next one 2, whichever adapters they belong to.
    if (!usable) chosen = appdefs::softphonestrings::DEFAULT_SOFTPHONE_ID + std::to_string(++m_nUnknownSoftphoneCount);
    // Only the assignment needs the lock, as GetID may read the name on another thread.
    std::lock_guard<std::mutex> lock(m_nameMutex);
    m_strSoftphoneName = std::move(chosen);
}

void CVSFImpl::SetIsPreferredSP(bool preferred) {
    m_listener.UpdateIsPreferredSP(preferred);
}

void CVSFImpl::NotifyDeviceState(const std::string&, const std::string&) {}

// Returns a copy made under the lock; a reference could be read while SetVendorSoftphoneName
// replaces the text.
std::string CVSFImpl::GetID() const {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    return m_strSoftphoneName;
}

// Once the connection is closed the system may give the same descriptor number to another one, so
// 0 is returned in its place.
int CVSFImpl::GetSocketID() const {
    return m_pConnection->IsOpen() ? m_nSocket : 0;
}

} // namespace kolt_sdk::vsfbridge
