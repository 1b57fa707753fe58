/*
 * Keeps a registration with the UC-One client alive and carries traffic both ways. The
 * registration thread posts the add-in's data, opens a websocket channel with the session id from
 * the answer, sleeps until that channel ends and starts over. Channel messages arrive in
 * OnMessageReceived: a registration message leads to the event subscription, a capabilities
 * message to the sign-in, and only then are call events forwarded. Commands go out as HTTP
 * requests on the caller's thread with the same session id. m_stateMutex guards the state these
 * threads share, while m_listenerMutex is held during each listener call.
 */
#include "sdk/adapters/ucone/broadsoft_connection.h"

#include <sstream>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "sdk/adapters/ucone/broadsoft_defs.h"

namespace kolt_sdk::uconebridge {

using Poco::JSON::Object;
using Poco::Net::HTTPClientSession;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

namespace {

const std::string SZ_BROADSOFT_PROCESS_NAME = "communicator";
const std::string kAlreadyConnected = "Already connected";

// The session id goes into the channel address as it is: only characters a URI never escapes.
bool UsableSessionId(const std::string& id) {
    if (id.empty()) return false;
    for (unsigned char c : id) {
        // "a1-B_2" passes, while "a1/B" fails at the slash. Bytes of non-ASCII text fail too, as
        // they lie outside these ranges.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '.' || c == '_' || c == '~' || c == '-';
        if (!unreserved) return false;
    }
    return true;
}

// Compact, members in ascending key order.
std::string RegistrationBody() {
    Object::Ptr en = new Object;
    en->set(SZ_DESC, SZ_ADDIN_DESC);
    en->set(SZ_NAME, SZ_ADDIN_NAME);
    en->set(SZ_VENDOR, SZ_ADDIN_VENDOR);
    Object::Ptr localized = new Object;
    localized->set(SZ_EN, en);
    Object body;
    body.set(SZ_LOCALIZED_STRING, localized);
    // Goes out as the JSON string "true", not as a JSON boolean.
    body.set(SZ_USB_HS, std::string("true"));
    body.set(SZ_UUID, std::string(kAddinUuid));
    body.set(SZ_SP_VERSION, std::string(kAddinVersion));
    std::ostringstream text;
    body.stringify(text);
    return text.str();
}

// Each exchange builds its own session, so the registration thread, the channel callbacks and the
// command callers do not share a connection. Timespan takes seconds and microseconds, here 3 and
// 0.
std::unique_ptr<HTTPClientSession> MakeSession() {
    Poco::URI base(SZ_BASE_URL);
    auto session = std::make_unique<HTTPClientSession>(base.getHost(), base.getPort());
    session->setTimeout(Poco::Timespan(CBroadSoftConnection::kRequestTimeout.count(), 0));
    return session;
}

// "/api?" with the parameters percent-encoded in order.
std::string CommandPath(const std::vector<std::pair<std::string, std::string>>& parameters) {
    Poco::URI uri(SZ_BROADSOFT_SLASH + SZ_BROADSOFT_RESOURCE_API);
    for (const auto& [name, value] : parameters) uri.addQueryParameter(name, value);
    return uri.getPathAndQuery();
}

} // namespace

// The thread starts here and not in the constructor because CreateWSClient calls weak_from_this(),
// which is empty until a shared_ptr owns the object.
std::shared_ptr<CBroadSoftConnection> CBroadSoftConnection::Create(std::shared_ptr<logmanager::ILogManager> logManager,
                                                                   IBroadSoftConnectionListener& listener,
                                                                   int retryIntervalMs,
                                                                   std::chrono::milliseconds channelDelay) {
    auto connection = std::make_shared<CBroadSoftConnection>(Passkey{}, std::move(logManager), listener,
                                                             retryIntervalMs, channelDelay);
    connection->StartRegistration();
    return connection;
}

CBroadSoftConnection::CBroadSoftConnection(Passkey, std::shared_ptr<logmanager::ILogManager> logManager,
                                           IBroadSoftConnectionListener& listener, int retryIntervalMs,
                                           std::chrono::milliseconds channelDelay)
    : m_logManager(std::move(logManager)), m_listener(listener), m_retryIntervalMs(retryIntervalMs),
      m_channelDelay(channelDelay) {
    Log(logmanager::LOG_DEBUG, "CBroadSoftConnection", "Creating Connection");
}

// The registration thread works on a raw this, so it must end before the members are destroyed.
CBroadSoftConnection::~CBroadSoftConnection() {
    DestroyConnection();
}

void CBroadSoftConnection::Log(int level, const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(level, component, __LINE__, text);
}

// The mutex is not recursive: a listener that called DestroyConnection from inside its callback
// would wait for a lock its own thread holds.
template <class Call>
void CBroadSoftConnection::CallListener(Call call) {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    if (m_listenerLive) call(m_listener);
}

// Returns a copy, since DropChannel may clear the member at any time. The result is empty while no
// channel is held.
std::string CBroadSoftConnection::SessionId() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_sessionId;
}

// --- registration ---

void CBroadSoftConnection::StartRegistration() {
    // An earlier thread must be joined by now: assigning to a std::thread that is still joinable
    // ends the process.
    m_registrationThread = std::thread([this] { PerformRegistration(); });
}

void CBroadSoftConnection::StopRegistration() {
    {
        // Set under the mutex, so the registration thread cannot miss the wake-up between testing
        // the flag and going to sleep.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // A thread cannot join itself, so the join is skipped on the registration thread.
    if (m_registrationThread.joinable() && m_registrationThread.get_id() != std::this_thread::get_id())
        m_registrationThread.join();
    // Comes after the join, so that a client the thread had only just stored is closed too.
    DropChannel();
}

void CBroadSoftConnection::PerformRegistration() {
    Log(logmanager::LOG_DEBUG, __func__, "Start PerformRegistration");
    const std::string body = RegistrationBody();
    bool first = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_stateMutex);
            // The first attempt goes out at once, and later ones wait out the interval unless
            // m_stop cuts it short. With 5000 ms and two refusals, attempts begin at about 0, 5
            // and 10 seconds, plus the time of the exchanges.
            if (!first) m_wake.wait_for(lock, std::chrono::milliseconds(m_retryIntervalMs), [this] { return m_stop; });
            if (m_stop) break;
        }
        first = false;
        // Failed and NoChannel are treated alike: both lead back to the wait above.
        if (RegisterOnce(body) != Attempt::ChannelStarted) continue;
        // Registered with a channel: wait until it ends, then start over after the interval.
        {
            std::unique_lock<std::mutex> lock(m_stateMutex);
            m_wake.wait(lock, [this] { return m_stop || m_channelEnded; });
        }
        DropChannel();
    }
    Log(logmanager::LOG_DEBUG, __func__, "End PerformRegistration");
}

// Makes one attempt and sorts its outcome. Errors from the exchange or from parsing the answer
// become Failed here, because an exception that left the thread function would end the process.
CBroadSoftConnection::Attempt CBroadSoftConnection::RegisterOnce(const std::string& body) {
    const char* tag = "PerformRegistration";
    try {
        auto session = MakeSession();
        HTTPRequest request(HTTPRequest::HTTP_POST, SZ_BROADSOFT_SLASH + SZ_BROADSOFT_RESOURCE_CONNECT,
                            HTTPRequest::HTTP_1_1);
        request.setContentType(SZ_CONTENT_TYPE);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session->sendRequest(request) << body;
        HTTPResponse response;
        // The stream belongs to the session, which has to live until the answer is copied.
        std::istream& in = session->receiveResponse(response);
        // The reason phrase is tested before the status, so it decides whatever code comes with
        // it.
        if (response.getReason() == kAlreadyConnected) {
            Log(logmanager::LOG_DEBUG, tag, "Already connected");
            return Attempt::NoChannel;
        }
        if (response.getStatus() == HTTPResponse::HTTP_CREATED) {
            std::string answer;
            Poco::StreamCopier::copyToString(in, answer);
            const bool channel = CreateWSClient(answer);
            Log(logmanager::LOG_DEBUG, tag, std::string("Web Socket Connection Status -> ") + (channel ? "1" : "0"));
            return channel ? Attempt::ChannelStarted : Attempt::NoChannel;
        }
        Log(logmanager::LOG_DEBUG, tag, "Registration refused with status " + std::to_string(response.getStatus()));
        // Reached for any status but 201 without that phrase. ProcessStarted, the observer call,
        // begins the registration afresh; the loop goes on retrying meanwhile.
        ProcessTracker::CreateInstance(m_logManager)->AddObserver(SZ_BROADSOFT_PROCESS_NAME, this);
        return Attempt::NoChannel;
    } catch (const Poco::Net::ConnectionRefusedException& e) {
        Log(logmanager::LOG_TRACE, tag,
            "Recieved connection refused exception with code : " + std::to_string(e.code()));
    } catch (const Poco::Exception& e) {
        Log(logmanager::LOG_TRACE, tag, "Recieved exception : " + e.displayText());
    } catch (const std::exception& e) {
        Log(logmanager::LOG_TRACE, tag, std::string("Recieved exception : ") + e.what());
    }
    return Attempt::Failed;
}

// True means that ConnectWebSocket was called, not that the channel is open. Malformed JSON or a
// missing session id throws, which RegisterOnce turns into Failed.
bool CBroadSoftConnection::CreateWSClient(const std::string& body) {
    if (body.empty()) return false;
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var result = parser.parse(body);
    if (result.isEmpty()) return false;
    Object::Ptr object = result.extract<Object::Ptr>(); // not an object: throws, an attempt failure
    if (!object) return false;
    const std::string sessionId = object->getValue<std::string>(SZ_BROADSOFT_KEY_SESSION_ID);
    if (!UsableSessionId(sessionId)) {
        Log(logmanager::LOG_DEBUG, __func__, "Session id refused: characters outside the unreserved set");
        return false;
    }
    std::shared_ptr<CBroadSoftWebSocketClient> client;
    try {
        client = std::make_shared<CBroadSoftWebSocketClient>(m_logManager, SZ_BASE_WS_URL, sessionId, m_channelDelay);
    } catch (const std::exception& e) {
        // The service goes on; the next attempt comes after the interval.
        Log(logmanager::LOG_ERROR, __func__, std::string("Web socket transport failed to initialise: ") + e.what());
        return false;
    }
    {
        // Set before connecting: the message handlers need the session id, and clearing
        // m_channelEnded any later could erase the end of a channel that failed at once, leaving
        // the registration thread asleep.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_sessionId = sessionId;
        m_wsClient = client;
        m_channelEnded = false;
    }
    // Added first, so the earliest notification has a receiver. The weak pointer keeps client and
    // connection from holding each other alive.
    client->AddBroadSoftMessageListener(weak_from_this());
    client->ConnectWebSocket();
    return true;
}

// Takes the client out under the lock but disconnects without it, because the disconnect waits for
// the channel's thread and OnConnectionChanged needs m_stateMutex. A second call finds a null
// pointer and has nothing to close.
void CBroadSoftConnection::DropChannel() {
    std::shared_ptr<CBroadSoftWebSocketClient> client;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        client = std::move(m_wsClient);
        m_sessionId.clear();
    }
    if (client) client->DisconnectWebSocket();
}

// Called from OnMessageReceived, which catches what the exchange throws. The response only
// confirms the subscription; the events themselves come through the channel.
void CBroadSoftConnection::SubscribeforEvents() const {
    const char* tag = __func__;
    Log(logmanager::LOG_DEBUG, tag, "Start SubscribeforEvents");
    const std::string path = CommandPath({{SZ_BROADSOFT_KEY_EVENTS, SZ_BROADSOFT_SUBSCRIBED_MSGS},
                                          {SZ_BROADSOFT_KEY_SESSION_ID, SessionId()},
                                          {SZ_BROADSOFT_KEY_CMD, SZ_BROADSOFT_SUBSCRIBED_EVENTS}});
    auto session = MakeSession();
    HTTPRequest request(HTTPRequest::HTTP_GET, path, HTTPRequest::HTTP_1_1);
    Log(logmanager::LOG_DEBUG, tag, "Sending Request");
    session->sendRequest(request);
    HTTPResponse response;
    session->receiveResponse(response);
    Log(logmanager::LOG_DEBUG, tag, "Received Response");
    if (response.getStatus() == HTTPResponse::HTTP_OK)
        Log(logmanager::LOG_DEBUG, tag, "Response : Success");
    else
        Log(logmanager::LOG_DEBUG, tag, "Response : Failed with reason - " + response.getReason());
    Log(logmanager::LOG_DEBUG, tag, "End SubscribeforEvents");
}

// --- commands ---

bool CBroadSoftConnection::SendRESTRequest(const std::string& command, const std::string& id,
                                           const std::string& extra) {
    const char* tag = __func__;
    Log(logmanager::LOG_DEBUG, tag, "Start : Sending REST Request");
    // What extra means depends on the command: the address for a new communication, the one or
    // zero flag for hold and mute, and unused otherwise. Holding call 17 sends, in this order, the
    // id 17, the session id, the hold flag and the command.
    std::vector<std::pair<std::string, std::string>> parameters;
    if (command == SZ_BROADSOFT_STARTCOMMUNICATION) {
        parameters = {{SZ_BROADSOFT_CONTACT_ID, id},
                      {SZ_BROADSOFT_ADDR, extra},
                      {SZ_BROADSOFT_COMMUNICATIONTYPE, SZ_BROADSOFT_VOIPCALL}};
    } else {
        parameters = {{SZ_BROADSOFT_ID, id}};
    }
    parameters.emplace_back(SZ_BROADSOFT_KEY_SESSION_ID, SessionId());
    if (command == SZ_BROADSOFT_HOLDCALL) parameters.emplace_back(SZ_BROADSOFT_KEY_HOLD, extra);
    if (command == SZ_BROADSOFT_MUTECALL) parameters.emplace_back(SZ_BROADSOFT_KEY_MUTE, extra);
    parameters.emplace_back(SZ_BROADSOFT_KEY_CMD, command);

    bool result = false;
    try {
        auto session = MakeSession();
        HTTPRequest request(HTTPRequest::HTTP_GET, CommandPath(parameters), HTTPRequest::HTTP_1_1);
        session->sendRequest(request);
        HTTPResponse response;
        session->receiveResponse(response);
        result = response.getStatus() == HTTPResponse::HTTP_OK;
        Log(logmanager::LOG_DEBUG, tag,
            result ? "Success : Sending Call Event to Broadsoft" : "Failure : Sending Call Event from Broadsoft");
    } catch (const Poco::Exception& e) {
        // A time-out lands here too: the press is refused rather than holding the device library's thread.
        Log(logmanager::LOG_DEBUG, tag, "Sending Request to Broadsoft failed" + e.displayText());
    }
    Log(logmanager::LOG_DEBUG, tag, "End");
    return result;
}

// --- teardown and process observer ---

void CBroadSoftConnection::DestroyConnection() {
    // The listener is switched off first, so closing the channel cannot lead to a signed-out
    // report. A repeated call finds no thread to join and no client to close.
    Log(logmanager::LOG_DEBUG, __func__, "Destroy Connection");
    {
        // Waits for a listener call that is running; none starts afterwards.
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listenerLive = false;
    }
    m_signedIn = false;
    StopRegistration();
}

// Blocks its caller for the stop plus 3 x 500 = 1500 ms before registration begins again.
void CBroadSoftConnection::ProcessStarted() {
    Log(logmanager::LOG_DEBUG, __func__, "Process Started");
    StopRegistration();
    for (int i = 0; i < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Cleared between the two threads: any earlier, the old loop could carry on; any later,
        // the new one could stop at its first test.
        m_stop = false;
    }
    StartRegistration();
}

void CBroadSoftConnection::ProcessEnded() {
    Log(logmanager::LOG_DEBUG, __func__, "Process Ended");
}

// --- the channel, on the task executor ---

void CBroadSoftConnection::OnConnectionChanged(bool connected) {
    // An open socket is not yet a sign-in; that waits for the capabilities message.
    if (connected) {
        Log(logmanager::LOG_TRACE, __func__, "Socket Connection Established.");
        return;
    }
    // The channel is over (the client quit or dropped the session): the registration starts again.
    if (m_signedIn.exchange(false)) CallListener([](IBroadSoftConnectionListener& l) { l.OnConnectionChanged(false); });
    {
        // Set after the listener has heard of the loss, so the waiting registration thread does
        // not open the next channel before that report is done.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_channelEnded = true;
    }
    m_wake.notify_all();
}

void CBroadSoftConnection::OnMessageReceived(const std::string& text) {
    const char* tag = __func__;
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var result = parser.parse(text);
        Log(logmanager::LOG_TRACE, tag, "Message : " + text);
        if (result.isEmpty()) {
            Log(logmanager::LOG_DEBUG, tag, "Parsing message failed");
            return;
        }
        Object::Ptr object = result.extract<Object::Ptr>();
        if (!object) {
            Log(logmanager::LOG_DEBUG, tag, "Unable to extract poco object");
            return;
        }
        CBroadSoftMessage message(m_logManager);
        if (!message.LoadFromJson(object)) return;
        switch (message.GetBroadSoftMsgType()) {
        case BS_EVENT_REGISTRATION:
            if (message.IsBroadSoftregistered()) SubscribeforEvents();
            break;
        case BS_EVENT_SESSION_CAPABILITIES:
            // Signs in on the first capabilities text that contains "Call", matched with case.
            // Repeats are ignored until a sign-out or the end of the channel resets the flag.
            if (!m_signedIn && message.GetSessionCapabilities().find("Call") != std::string::npos) {
                m_signedIn = true;
                CallListener([](IBroadSoftConnectionListener& l) { l.OnConnectionChanged(true); });
            }
            break;
        case BS_EVENT_HEART_BEAT:
            Log(logmanager::LOG_TRACE, tag, "Recieved HeartBeat");
            break;
        case BS_EVENT_NEW_CALL:
        case BS_EVENT_CALL_STATE:
        case BS_EVENT_CALL_MUTE:
            Log(logmanager::LOG_TRACE, tag, "Sending the message to connection listener");
            // Call events before the sign-in are dropped. The message lives in this stack frame,
            // so the listener must copy what it wants to keep.
            if (m_signedIn) CallListener([&message](IBroadSoftConnectionListener& l) { l.OnMessageReceived(message); });
            break;
        case BS_EVENT_SIGN_OUT:
            // The channel stays open after a sign-out, so a later capabilities message can sign in
            // again without a new registration.
            if (m_signedIn) {
                CallListener([](IBroadSoftConnectionListener& l) { l.OnConnectionChanged(false); });
                m_signedIn = false;
            }
            break;
        default:
            Log(logmanager::LOG_TRACE, tag, "Recieved Other Ignored Messages");
            break;
        }
    } catch (const Poco::Exception& e) {
        // A message that cannot be handled is logged and dropped; the channel is not closed for
        // it.
        Log(logmanager::LOG_TRACE, tag, "Parser error" + e.displayText());
    } catch (const std::exception& e) {
        Log(logmanager::LOG_TRACE, tag, std::string("Parser error") + e.what());
    }
}

} // namespace kolt_sdk::uconebridge
