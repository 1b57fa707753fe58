/*
 * Connects a process to running Mitel engines and carries requests one way and events the other.
 * MitelEngine answers discovery callbacks by making a MitelClient for a service, which opens a
 * framed binary Thrift connection, over shared memory when the announced port is 0 and over TCP
 * otherwise. CallService and the client's own requests share that connection, so they take turns
 * under the client's call mutex. Events use a second connection in the reverse direction: an
 * EventRouter, made at the first subscription, runs a Thrift server on its own thread and passes
 * each message to the handler installed for its service. The router listens and has its handler
 * before the engine is told of it, and teardown stops the router before it takes the call mutex.
 */
#include "sdk/adapters/telepo/mitel_engine.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include <stdexcept>

#include "sdk/adapters/telepo/ipc_transport.h"

namespace mitel {

using apache::thrift::TMultiplexedProcessor;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::server::TSimpleServer;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TFramedTransportFactory;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TServerTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using kolt_sdk::logmanager::ILogManager;

namespace {

// Serves discovery and the shared-memory transport alike: the RPC names of service 3 begin with
// mitel-eng-rpc_3.
const char* const kRpcBase = "mitel-eng-rpc";
const char* const kEventBase = "mitel-eng-evt";
// The chosen port travels to the engine as a signed 16-bit number, so the range has to stay at or
// below 32767 to arrive unchanged.
constexpr uint16_t kFirstEventPort = 9000;
constexpr uint16_t kLastEventPort = 9999;
// A peer's announced string or list length is allocated before it is read: bound both.
constexpr int32_t kStringLimit = 1 << 20;
// 65536 elements, beside 1048576 bytes for a string; both limits apply to the RPC replies read by
// MitelClient and to the events read by the router's server.
constexpr int32_t kContainerLimit = 1 << 16;

// Without a log manager the message is dropped, so callers need no check of their own.
void Log(const std::shared_ptr<ILogManager>& logManager, int level, const char* tag, int line,
         const std::string& text) {
    if (logManager) logManager->Log(level, tag, line, text);
}

// Throws a plain runtime_error, not a Thrift exception: a caller that catches only TException lets
// it pass.
[[noreturn]] void NotConnected() {
    throw std::runtime_error("Not connected to server");
}

// A server transport that already listens: the server's own listen does nothing, so a failure to listen
// reaches the caller that starts the server, before the engine is told of the channel.
class ListeningServerTransport : public TServerTransport {
public:
    // A failing listen throws out of the constructor, so an object of this type exists only around
    // a listening transport; startWithTcp relies on that exception to move on to another port.
    explicit ListeningServerTransport(std::shared_ptr<TServerTransport> inner) : m_inner(std::move(inner)) {
        m_inner->listen();
    }
    bool isOpen() const override { return m_inner->isOpen(); }
    // The server calls this when it starts serving. Passed on to the shared-memory transport, it
    // would remove and recreate the semaphores on which the engine may already be waiting.
    void listen() override {}
    void interrupt() override { m_inner->interrupt(); }
    void interruptChildren() override { m_inner->interruptChildren(); }
    THRIFT_SOCKET getSocketFD() override { return m_inner->getSocketFD(); }
    void close() override { m_inner->close(); }

protected:
    // Goes through the public accept(), since the inner transport's acceptImpl is protected and
    // cannot be reached through a base pointer.
    std::shared_ptr<TTransport> acceptImpl() override { return m_inner->accept(); }

private:
    std::shared_ptr<TServerTransport> m_inner;
};

} // namespace

// --- CallService ---

CallService::CallService(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol, MitelClient& client)
    : remoting::CallServiceClient(std::move(protocol)), m_client(client) {}

// Expands to statements, not a block, so the lock lasts until the calling method returns: request
// and reply are complete before another thread uses the shared connection. Returning a void
// expression is legal in a void method, which lets one macro serve both kinds. The argument must
// name CallServiceClient:: explicitly, because an unqualified call would reach the override again
// and lock the same non-recursive mutex twice.
#define MITEL_LOCKED_CALL(expression)                                                                                  \
    std::lock_guard<std::mutex> lock(m_client.callMutex());                                                            \
    m_client.verifyIsConnectedLocked();                                                                                \
    return expression

void CallService::getCalls(std::vector<std::string>& _return) {
    MITEL_LOCKED_CALL(CallServiceClient::getCalls(_return));
}
remoting::CallState CallService::getCallState(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::getCallState(callId));
}
void CallService::getRemotePartyDisplayName(std::string& _return, const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::getRemotePartyDisplayName(_return, callId));
}
void CallService::getRemotePartyDisplayNumber(std::string& _return, const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::getRemotePartyDisplayNumber(_return, callId));
}
void CallService::getRemotePartyId(std::string& _return, const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::getRemotePartyId(_return, callId));
}
int64_t CallService::getDuration(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::getDuration(callId));
}
int64_t CallService::getStartTime(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::getStartTime(callId));
}
bool CallService::isSystemMicMuted() {
    MITEL_LOCKED_CALL(CallServiceClient::isSystemMicMuted());
}
void CallService::placeCall(const std::string& phoneNumber) {
    MITEL_LOCKED_CALL(CallServiceClient::placeCall(phoneNumber));
}
void CallService::answerCall(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::answerCall(callId));
}
void CallService::declineCall(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::declineCall(callId));
}
void CallService::hangupCall(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::hangupCall(callId));
}
void CallService::holdCall(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::holdCall(callId));
}
void CallService::resumeCall(const std::string& callId) {
    MITEL_LOCKED_CALL(CallServiceClient::resumeCall(callId));
}
void CallService::transferCallTo(const std::string& callId, const std::string& remoteParty) {
    MITEL_LOCKED_CALL(CallServiceClient::transferCallTo(callId, remoteParty));
}
bool CallService::sendDtmf(const std::string& callId, remoting::DtmfTone tone) {
    MITEL_LOCKED_CALL(CallServiceClient::sendDtmf(callId, tone));
}
void CallService::setSystemMicMuted(bool muted) {
    MITEL_LOCKED_CALL(CallServiceClient::setSystemMicMuted(muted));
}
void CallService::playAlertSoundInCall(const std::string& callId, const std::string& soundFile) {
    MITEL_LOCKED_CALL(CallServiceClient::playAlertSoundInCall(callId, soundFile));
}

#undef MITEL_LOCKED_CALL

// Takes no call lock here: the client locks its router mutex first and then the call mutex itself,
// so holding the latter already would block this thread forever.
void CallService::subscribeToCallStateEvents(std::shared_ptr<remoting::CallStateEventsIf> handler) {
    m_client.subscribeToCallStateEvents(std::move(handler));
}
void CallService::subscribeToCallLifecycleEvents(std::shared_ptr<remoting::CallLifecycleEventsIf> handler) {
    m_client.subscribeToCallLifecycleEvents(std::move(handler));
}

// --- EventRouter ---

namespace priv {

// One service's place in the multiplexer.
class EventProcessor::ServiceSlot : public apache::thrift::TProcessor {
public:
    // May run while the server thread is dispatching: a message already under way finishes with
    // the old processor, the next one gets the new.
    void set(std::shared_ptr<apache::thrift::TProcessor> processor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_processor = std::move(processor);
    }
    bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                 std::shared_ptr<apache::thrift::protocol::TProtocol> out, void* context) override {
        // Copied under the lock and called outside it. The copy keeps a replaced processor alive
        // until its call returns, and a handler may install another handler during its own event
        // without meeting this mutex.
        std::shared_ptr<apache::thrift::TProcessor> current;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            current = m_processor;
        }
        // Never null here: the constructor fills a slot before registering it, and the router's
        // setters put a do-nothing handler in place of a null one.
        return current->process(std::move(in), std::move(out), context);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<apache::thrift::TProcessor> m_processor;
};

// The multiplexer's map is filled once, here, and stays as it is afterwards, because the server
// thread reads it without a lock. A change of handler swaps the content of a slot instead.
EventProcessor::EventProcessor() {
    const std::pair<const char*, std::shared_ptr<apache::thrift::TProcessor>> services[] = {
        {"CallStateEvents",
         std::make_shared<remoting::CallStateEventsProcessor>(std::make_shared<remoting::CallStateEventsNull>())},
        {"CallLifecycleEvents", std::make_shared<remoting::CallLifecycleEventsProcessor>(
                                    std::make_shared<remoting::CallLifecycleEventsNull>())},
        {"EngineEvents",
         std::make_shared<remoting::EngineEventsProcessor>(std::make_shared<remoting::EngineEventsNull>())},
    };
    for (const auto& [name, processor] : services) {
        auto slot = std::make_shared<ServiceSlot>();
        slot->set(processor);
        m_slots.emplace(name, slot);
        // The same slot object is in both maps, so what is set through m_slots is what the
        // multiplexer calls next.
        m_multiplexer.registerProcessor(name, slot);
    }
}

// A name other than the three registered in the constructor makes at() throw std::out_of_range.
void EventProcessor::setServiceProcessor(const std::string& service,
                                         std::shared_ptr<apache::thrift::TProcessor> processor) {
    m_slots.at(service)->set(std::move(processor));
}

bool EventProcessor::process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                             std::shared_ptr<apache::thrift::protocol::TProtocol> out, void* context) {
    // The multiplexer reads the message's name first, and only then picks the slot.
    return m_multiplexer.process(std::move(in), std::move(out), context);
}

EventRouter::EventRouter(std::shared_ptr<ILogManager> logManager) : m_logManager(std::move(logManager)) {}

// A thread still joinable when its std::thread is destroyed would terminate the process; stop()
// joins it and may have run before.
EventRouter::~EventRouter() {
    stop();
}

// The transport appends the connection number as its own id: service 3 with connection 7 gives
// mitel-eng-evt_3 here and names beginning with mitel-eng-evt_3_7 in the system.
std::string EventRouter::getIpcChannelName(uint32_t serviceId) {
    return std::string(kEventBase) + "_" + std::to_string(serviceId);
}

// 0 stands for no port yet. The first call probes and remembers the result; after startWithTcp the
// value is the port really bound, which is the one to announce.
uint16_t EventRouter::getPort() {
    if (m_port == 0) m_port = tcp_pnp::scanForFreeTcpPort(kFirstEventPort, kLastEventPort);
    return m_port;
}

// The connection number is the one the engine gave this client in the RPC handshake, so several
// clients of one service get separate channels.
void EventRouter::startWithIpc(uint32_t serviceId, uint32_t connectionNumber) {
    doStart(std::make_shared<ListeningServerTransport>(
        std::make_shared<IpcServerTransport>(getIpcChannelName(serviceId), connectionNumber)));
}

void EventRouter::startWithTcp() {
    // A free port found by probing may be taken before it is bound: bind, and on failure go on with the
    // next free one, so the engine is only ever told a port that listens.
    std::shared_ptr<TServerTransport> listening;
    // If 9000 was found free but cannot be bound, the search goes on from 9001; a failure at 9999
    // yields 0, which ends the loop with nothing listening.
    for (uint16_t port = getPort(); port != 0 && !listening;) {
        try {
            // Bound to the loopback address, so only processes on this machine can reach the event
            // port.
            listening = std::make_shared<ListeningServerTransport>(std::make_shared<TServerSocket>("127.0.0.1", port));
            m_port = port;
        } catch (const TTransportException& error) {
            Log(m_logManager, kolt_sdk::logmanager::LOG_WARNING, "startWithTcp", __LINE__,
                "Event port " + std::to_string(port) + " not bound: " + error.what());
            port = port < kLastEventPort ? tcp_pnp::scanForFreeTcpPort(port + 1, kLastEventPort) : 0;
        }
    }
    if (!listening) throw std::runtime_error("No free event port");
    doStart(std::move(listening));
}

// Expects a transport that already listens, and runs once per router: assigning to a thread that
// is still joinable would terminate the process.
void EventRouter::doStart(std::shared_ptr<TServerTransport> transport) {
    // Do-nothing handlers in every service until the client installs its own.
    m_processor = std::make_shared<EventProcessor>();
    // A simple server handles one connection at a time on the thread that serves, so event
    // handlers never run in parallel with each other. The two flags accept messages without a
    // version header but write replies with one, as on the RPC side.
    m_server = std::make_shared<TSimpleServer>(
        m_processor, std::move(transport), std::make_shared<TFramedTransportFactory>(),
        std::make_shared<TBinaryProtocolFactory>(kStringLimit, kContainerLimit, false, true));
    // Captures shared pointers instead of the router, so the server and the log manager live at
    // least as long as the thread uses them.
    m_thread = std::thread([server = m_server, logManager = m_logManager] {
        // An exception that left the thread function would terminate the process.
        try {
            server->serve();
        } catch (const std::exception& error) {
            // The engine's events stop here until the client is made anew: say so.
            Log(logManager, kolt_sdk::logmanager::LOG_ERROR, "EventRouter", __LINE__,
                std::string("Event server ended: ") + error.what());
        }
    });
}

// A null handler unsubscribes by putting the do-nothing one back. The processor is made by
// doStart, so the router must have been started before any of the three setters is called.
void EventRouter::setCallStateListener(std::shared_ptr<remoting::CallStateEventsIf> handler) {
    if (!handler) handler = std::make_shared<remoting::CallStateEventsNull>();
    m_processor->setServiceProcessor("CallStateEvents", std::make_shared<remoting::CallStateEventsProcessor>(handler));
}

void EventRouter::setCallLifecycleListener(std::shared_ptr<remoting::CallLifecycleEventsIf> handler) {
    if (!handler) handler = std::make_shared<remoting::CallLifecycleEventsNull>();
    m_processor->setServiceProcessor("CallLifecycleEvents",
                                     std::make_shared<remoting::CallLifecycleEventsProcessor>(handler));
}

void EventRouter::setEngineListener(std::shared_ptr<remoting::EngineEventsIf> handler) {
    if (!handler) handler = std::make_shared<remoting::EngineEventsNull>();
    m_processor->setServiceProcessor("EngineEvents", std::make_shared<remoting::EngineEventsProcessor>(handler));
}

// Stopping the server interrupts both its accept and its open connection, which lets serve()
// return and the join finish. It has to be called from a thread other than the router's own, since
// a thread cannot join itself. A second call finds nothing left to do.
void EventRouter::stop() {
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
}

} // namespace priv

// --- MitelClient ---

MitelClient::MitelClient(uint32_t serviceId, uint16_t port, uint64_t, const std::string&,
                         std::shared_ptr<ILogManager> logManager)
    : m_serviceId(serviceId), m_useIpc(port == 0), m_logManager(std::move(logManager)) {
    std::shared_ptr<TTransport> endpoint;
    // The shared-memory endpoint gets a pointer to m_connectionNumber and fills it during open();
    // the event channel is named with that number later.
    if (!m_useIpc)
        endpoint = std::make_shared<TSocket>("localhost", port);
    else
        endpoint = std::make_shared<priv::IpcTransport>(kRpcBase, serviceId, &m_connectionNumber);
    auto framed = std::make_shared<TFramedTransport>(endpoint);
    m_transport = framed;
    m_protocol = std::make_shared<TBinaryProtocol>(framed, kStringLimit, kContainerLimit, false, true);
    // Both stubs write to the same protocol, and the wrapper puts the service name before each
    // method name, as in CallService:getCalls. They also share one frame buffer, which is why a
    // call must be finished before the next begins.
    m_rpcEngine = std::make_unique<remoting::priv::RpcEngineClient>(
        std::make_shared<TMultiplexedProtocol>(m_protocol, "RpcEngine"));
    m_callService =
        std::make_shared<CallService>(std::make_shared<TMultiplexedProtocol>(m_protocol, "CallService"), *this);
    // Comes last, and a failure leaves the constructor as an exception, so a client that exists
    // has been connected. Over shared memory this can block for up to 30 seconds until the engine
    // accepts.
    m_transport->open();
}

MitelClient::~MitelClient() {
    disconnect();
}

// The caller holds m_callMutex, because disconnect() resets m_transport under it.
bool MitelClient::isConnectedLocked() const {
    return m_transport && m_transport->isOpen();
}

// The answer may be out of date once the lock is released, so the requests check again under their
// own lock.
bool MitelClient::isConnected() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return isConnectedLocked();
}

void MitelClient::verifyIsConnectedLocked() const {
    if (!isConnectedLocked() || !m_rpcEngine) NotConnected();
}

void MitelClient::authorize(int32_t clientType, const std::string& apiKey, const std::string& vendorId,
                            const std::string& vendorName, const std::string& clientId, const std::string& clientName) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    verifyIsConnectedLocked();
    // The RPC takes the client type in fifth place, after the vendor name, unlike this method,
    // which takes it first.
    m_rpcEngine->start(1, apiKey, vendorId, vendorName, clientType, clientId, clientName);
}

bool MitelClient::isSignedIn() {
    std::lock_guard<std::mutex> lock(m_callMutex);
    verifyIsConnectedLocked();
    return m_rpcEngine->isSignedIn();
}

void MitelClient::setProductName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    verifyIsConnectedLocked();
    m_rpcEngine->setProductName(name);
}

std::string MitelClient::getEngineVersion() {
    std::lock_guard<std::mutex> lock(m_callMutex);
    // Looks only for the stub, which is gone after disconnect(); a connection lost otherwise shows
    // as the transport exception of the call itself.
    if (!m_rpcEngine) NotConnected();
    std::string version;
    m_rpcEngine->getEngineVersion(version);
    return version;
}

std::string MitelClient::getRpcServerVersion() {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (!m_rpcEngine) NotConnected();
    std::string version;
    m_rpcEngine->getRpcServerVersion(version);
    return version;
}

// Null after disconnect(). The service refers to this client without owning it, so the pointer may
// be used only while the client exists; after a disconnect its requests throw.
std::shared_ptr<CallService> MitelClient::getCallService() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return m_callService;
}

// The first subscription starts the router and announces it to the engine; later ones only swap a
// handler and send nothing.
void MitelClient::initEventChannel(const std::function<void(priv::EventRouter&)>& install) {
    // Under m_routerMutex.
    {
        // Released again before the router starts, so requests from other threads go on during the
        // port search, and the second lock below does not meet one already held. The early check
        // avoids starting a server for a closed client.
        std::lock_guard<std::mutex> lock(m_callMutex);
        verifyIsConnectedLocked();
    }
    if (m_router) {
        install(*m_router);
        return;
    }
    auto router = std::make_shared<priv::EventRouter>(m_logManager);
    if (m_useIpc)
        router->startWithIpc(m_serviceId, m_connectionNumber);
    else
        router->startWithTcp();
    // Before the engine hears of the channel: it may send an event at once, and an event that finds no
    // handler is dropped.
    install(*router);
    m_router = router;
    std::lock_guard<std::mutex> lock(m_callMutex);
    // Checked a second time: a disconnect() that had already passed the router mutex may have
    // closed the connection since the first check.
    verifyIsConnectedLocked();
    if (m_useIpc)
        m_rpcEngine->openIpcEventChannel(priv::EventRouter::getIpcChannelName(m_serviceId),
                                         static_cast<int32_t>(m_connectionNumber));
    else
        m_rpcEngine->openTcpEventChannel(static_cast<int16_t>(router->getPort()));
}

// The router mutex is taken before the call mutex, an order every subscription keeps. The lambda
// may capture the handler by reference and move from it, since it runs at most once and before
// initEventChannel returns.
void MitelClient::subscribeToCallStateEvents(std::shared_ptr<remoting::CallStateEventsIf> handler) {
    std::lock_guard<std::mutex> lock(m_routerMutex);
    initEventChannel([&](priv::EventRouter& router) { router.setCallStateListener(std::move(handler)); });
}

void MitelClient::subscribeToCallLifecycleEvents(std::shared_ptr<remoting::CallLifecycleEventsIf> handler) {
    std::lock_guard<std::mutex> lock(m_routerMutex);
    initEventChannel([&](priv::EventRouter& router) { router.setCallLifecycleListener(std::move(handler)); });
}

void MitelClient::subscribeToEngineEvents(std::shared_ptr<remoting::EngineEventsIf> handler) {
    std::lock_guard<std::mutex> lock(m_routerMutex);
    initEventChannel([&](priv::EventRouter& router) { router.setEngineListener(std::move(handler)); });
}

// Can be repeated, and the destructor runs it again: each step finds its pointer empty the second
// time. A handler on the router's thread must not call it, because stopping the router waits for
// that thread.
void MitelClient::disconnect() {
    std::shared_ptr<priv::EventRouter> router;
    {
        std::lock_guard<std::mutex> lock(m_routerMutex);
        // Moving leaves m_router empty, so of two threads disconnecting at once only one gets the
        // router to stop.
        router = std::move(m_router);
    }
    // Without the call lock: a handler on the router's thread may be waiting for it.
    if (router) router->stop();
    router.reset();

    // Waits for a request still in progress, which holds this mutex until its reply is in.
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_transport) {
        // A failing close must neither skip the resets below nor escape through the destructor,
        // where it would terminate the process.
        try {
            if (m_transport->isOpen()) m_transport->close();
        } catch (const std::exception& error) {
            Log(m_logManager, kolt_sdk::logmanager::LOG_DEBUG, "disconnect", __LINE__, error.what());
        }
        m_transport.reset();
    }
    m_protocol.reset();
    m_rpcEngine.reset();
    m_callService.reset();
}

// --- MitelEngine ---

std::shared_ptr<MitelEngine> MitelEngine::create(std::shared_ptr<ILogManager> logManager) {
    return std::make_shared<MitelEngine>(std::move(logManager));
}

// Members are initialized in the order of their declaration, so m_logManager has to be declared
// before m_discovery: the pointer is copied for the first and then moved into the second.
// Discovery reports back to this object through onServiceStarted and onServiceStopped.
MitelEngine::MitelEngine(std::shared_ptr<ILogManager> logManager)
    : m_logManager(logManager), m_discovery(kRpcBase, *this, false, std::move(logManager)) {}

MitelEngine::~MitelEngine() {
    stop();
    // Declared before the lock and therefore destroyed after it is released: the listener's
    // destructor can call into other code without this mutex being held.
    std::shared_ptr<IMitelEngineEvents> listener;
    std::lock_guard<std::mutex> lock(m_mutex);
    listener = std::move(m_listener);
}

void MitelEngine::subscribeToConnectionStatusEvents(std::shared_ptr<IMitelEngineEvents> listener) {
    // Outlives the lock below, as in the destructor, so the replaced listener is let go with the
    // mutex free.
    std::shared_ptr<IMitelEngineEvents> previous;
    std::lock_guard<std::mutex> lock(m_mutex);
    previous = std::exchange(m_listener, std::move(listener));
}

// Hands out a copy, so callbacks run without the mutex and the listener stays alive even if it is
// replaced meanwhile.
std::shared_ptr<IMitelEngineEvents> MitelEngine::listener() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listener;
}

void MitelEngine::start(int32_t clientType, const std::string& apiKey, const std::string& vendorId,
                        const std::string& vendorName, const std::string& clientId, const std::string& clientName) {
    {
        // Stored before browsing starts, because a service found at once is authorized with these
        // values.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_start = {clientType, apiKey, vendorId, vendorName, clientId, clientName};
    }
    m_discovery.startBrowsing();
}

void MitelEngine::stop() {
    m_discovery.stopBrowsing();
    std::map<uint32_t, std::shared_ptr<MitelClient>> clients;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Emptied by a swap, because disconnecting joins event threads whose handlers may
        // themselves need this mutex. The listener gets no onDisconnecting on this path.
        clients.swap(m_clients);
    }
    for (auto& [id, client] : clients) client->disconnect();
}

// Without a listener, or when it declines, the service is ignored. A failure to connect or
// authorize reaches the listener as onConnectionError, and the unfinished client is destroyed on
// the way out.
void MitelEngine::onServiceStarted(uint32_t serviceId, uint16_t port, uint64_t instanceId, const std::string& name) {
    auto events = listener();
    if (!events || !events->shouldConnect(serviceId, name)) return;
    try {
        // A copy, so the mutex is not held while the connection is made, which may take many
        // seconds.
        StartParameters start;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            start = m_start;
        }
        auto client = std::make_shared<MitelClient>(serviceId, port, instanceId, name, m_logManager);
        client->authorize(start.clientType, start.apiKey, start.vendorId, start.vendorName, start.clientId,
                          start.clientName);
        {
            // Entered only once authorized, and before onConnected, so the listener hears of a
            // client the map already holds. A further start under the same id replaces the entry.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clients[serviceId] = client;
        }
        events->onConnected(serviceId, client);
    } catch (const std::exception& error) {
        events->onConnectionError(serviceId, error.what());
    }
}

void MitelEngine::onServiceStopped(uint32_t serviceId) {
    std::shared_ptr<MitelClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_clients.find(serviceId);
        // A service that was declined or never connected has no entry, and its end is not
        // reported.
        if (found == m_clients.end()) return;
        client = found->second;
    }
    // Told while the connection has not yet been closed from this side, so the listener can still
    // finish with the client.
    if (auto events = listener()) events->onDisconnecting(serviceId);
    client->disconnect();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_clients.find(serviceId);
    // The map was unlocked meanwhile, so the service may have started again: if client A is being
    // closed and B now stands under the same id, the comparison fails and B stays.
    if (found != m_clients.end() && found->second == client) m_clients.erase(found);
}

} // namespace mitel
