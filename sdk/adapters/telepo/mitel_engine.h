#pragma once

#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CallLifecycleEvents.h"
#include "CallService.h"
#include "CallStateEvents.h"
#include "EngineEvents.h"
#include "RpcEngine.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/telepo/service_discovery.h"

namespace mitel {

class MitelClient;

// The fate of each engine service, as the engine client reports it on the registry's browser thread.
class IMitelEngineEvents {
public:
    virtual ~IMitelEngineEvents() = default;
    // Before any connection to a service that became live.
    virtual bool shouldConnect(uint32_t serviceId, const std::string& name) = 0;
    // The client is connected and authorised.
    virtual void onConnected(uint32_t serviceId, std::shared_ptr<MitelClient> client) = 0;
    // Connecting, authorising or onConnected threw.
    virtual void onConnectionError(uint32_t serviceId, const std::string& message) = 0;
    // A connected service stopped; its client is disconnected next.
    virtual void onDisconnecting(uint32_t serviceId) = 0;
};

// The engine's "CallService" on one client's connection. Every operation holds the client's call lock
// from sending the request to reading the answer: the command path and the event handlers share the
// connection, and the generated client has no lock of its own.
class CallService : public remoting::CallServiceClient {
public:
    CallService(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol, MitelClient& client);

    void getCalls(std::vector<std::string>& _return) override;
    remoting::CallState getCallState(const std::string& callId) override;
    void getRemotePartyDisplayName(std::string& _return, const std::string& callId) override;
    void getRemotePartyDisplayNumber(std::string& _return, const std::string& callId) override;
    void getRemotePartyId(std::string& _return, const std::string& callId) override;
    int64_t getDuration(const std::string& callId) override;
    int64_t getStartTime(const std::string& callId) override;
    bool isSystemMicMuted() override;
    void placeCall(const std::string& phoneNumber) override;
    void answerCall(const std::string& callId) override;
    void declineCall(const std::string& callId) override;
    void hangupCall(const std::string& callId) override;
    void holdCall(const std::string& callId) override;
    void resumeCall(const std::string& callId) override;
    void transferCallTo(const std::string& callId, const std::string& remoteParty) override;
    bool sendDtmf(const std::string& callId, remoting::DtmfTone tone) override;
    void setSystemMicMuted(bool muted) override;
    void playAlertSoundInCall(const std::string& callId, const std::string& soundFile) override;

    void subscribeToCallStateEvents(std::shared_ptr<remoting::CallStateEventsIf> handler);
    void subscribeToCallLifecycleEvents(std::shared_ptr<remoting::CallLifecycleEventsIf> handler);

private:
    MitelClient& m_client;
};

namespace priv {

// The multiplexed processor of the engine's event services. Handlers are installed while the server already
// waits for the engine's first message, so a service is resolved only once a message for it has arrived:
// each service has a fixed slot in the multiplexer, and the slot hands the message to the processor
// installed in it at that moment.
class EventProcessor : public apache::thrift::TProcessor {
public:
    EventProcessor();
    // Replaces the processor of one of the three event services; the previous one goes once no message
    // it is dispatching needs it any more.
    void setServiceProcessor(const std::string& service, std::shared_ptr<apache::thrift::TProcessor> processor);
    bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                 std::shared_ptr<apache::thrift::protocol::TProtocol> out, void* context) override;

private:
    class ServiceSlot;
    // Both filled by the constructor and never changed after: the server thread reads them unlocked.
    std::map<std::string, std::shared_ptr<ServiceSlot>> m_slots;
    apache::thrift::TMultiplexedProcessor m_multiplexer;
};

// The event server of one client: the engine's one-way event services behind one multiplexed processor,
// served on a thread of its own, one connection at a time.
class EventRouter {
public:
    explicit EventRouter(std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager = nullptr);
    ~EventRouter();
    EventRouter(const EventRouter&) = delete;
    EventRouter& operator=(const EventRouter&) = delete;

    // Both listen before they return, so the engine may be told of the channel at once; both throw when
    // no channel could be opened.
    void startWithIpc(uint32_t serviceId, uint32_t connectionNumber);
    void startWithTcp();
    // The TCP port: the first free one from 9000 on, chosen at the first call.
    uint16_t getPort();
    static std::string getIpcChannelName(uint32_t serviceId);

    // A null handler drops that service's events.
    void setCallStateListener(std::shared_ptr<remoting::CallStateEventsIf> handler);
    void setCallLifecycleListener(std::shared_ptr<remoting::CallLifecycleEventsIf> handler);
    void setEngineListener(std::shared_ptr<remoting::EngineEventsIf> handler);
    void stop();

private:
    void doStart(std::shared_ptr<apache::thrift::transport::TServerTransport> transport);

    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_logManager;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::shared_ptr<apache::thrift::server::TSimpleServer> m_server;
    std::shared_ptr<EventProcessor> m_processor;
};

} // namespace priv

// One engine service, connected over TCP (its registry port) or over the shared-memory transport (port 0).
class MitelClient {
public:
    // Connects; throws when the service cannot be reached.
    MitelClient(uint32_t serviceId, uint16_t port, uint64_t instanceId, const std::string& name,
                std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager = nullptr);
    ~MitelClient();
    MitelClient(const MitelClient&) = delete;
    MitelClient& operator=(const MitelClient&) = delete;

    void authorize(int32_t clientType, const std::string& apiKey, const std::string& vendorId,
                   const std::string& vendorName, const std::string& clientId, const std::string& clientName);
    bool isConnected() const;
    bool isSignedIn();
    void setProductName(const std::string& name);
    std::string getEngineVersion();
    std::string getRpcServerVersion();
    // Null after disconnect.
    std::shared_ptr<CallService> getCallService() const;

    void subscribeToCallStateEvents(std::shared_ptr<remoting::CallStateEventsIf> handler);
    void subscribeToCallLifecycleEvents(std::shared_ptr<remoting::CallLifecycleEventsIf> handler);
    void subscribeToEngineEvents(std::shared_ptr<remoting::EngineEventsIf> handler);

    void disconnect();

    uint32_t serviceId() const { return m_serviceId; }
    // Held by every remote call on this client's connection, from request to answer.
    std::mutex& callMutex() const { return m_callMutex; }
    // Under callMutex: throws "Not connected to server" unless the connection is open.
    void verifyIsConnectedLocked() const;

private:
    bool isConnectedLocked() const;
    // Opens the event channel once; `install` puts the caller's handler in the router before the engine is
    // told of a channel opened now.
    void initEventChannel(const std::function<void(priv::EventRouter&)>& install);

    const uint32_t m_serviceId;
    uint32_t m_connectionNumber = 0;
    const bool m_useIpc;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_logManager;

    mutable std::mutex m_callMutex; // the transport, the protocol and both service clients
    std::shared_ptr<apache::thrift::transport::TTransport> m_transport;
    std::shared_ptr<apache::thrift::protocol::TProtocol> m_protocol;
    std::unique_ptr<remoting::priv::RpcEngineClient> m_rpcEngine;
    std::shared_ptr<CallService> m_callService;

    std::mutex m_routerMutex; // taken before m_callMutex, never after
    std::shared_ptr<priv::EventRouter> m_router;
};

// The engine client: browses the engine's service registry and connects to each service its listener
// accepts.
class MitelEngine : public tcp_pnp::IServiceDiscoveryEvents {
public:
    static std::shared_ptr<MitelEngine> create(std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager = nullptr);
    explicit MitelEngine(std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager);
    ~MitelEngine() override;
    MitelEngine(const MitelEngine&) = delete;
    MitelEngine& operator=(const MitelEngine&) = delete;

    // Replaces the listener; the one installed before is released at once (null is allowed).
    void subscribeToConnectionStatusEvents(std::shared_ptr<IMitelEngineEvents> listener);
    void start(int32_t clientType, const std::string& apiKey, const std::string& vendorId,
               const std::string& vendorName, const std::string& clientId, const std::string& clientName);
    // Stops browsing and disconnects every client silently.
    void stop();
    static std::string getRpcClientVersion() { return "1.0.2"; }

    void onServiceStarted(uint32_t serviceId, uint16_t port, uint64_t instanceId, const std::string& name) override;
    void onServiceStopped(uint32_t serviceId) override;

private:
    struct StartParameters {
        int32_t clientType = 0;
        std::string apiKey, vendorId, vendorName, clientId, clientName;
    };
    std::shared_ptr<IMitelEngineEvents> listener() const;

    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_logManager;
    tcp_pnp::ServiceDiscovery m_discovery;
    mutable std::mutex m_mutex; // the listener, the clients and the start parameters
    std::shared_ptr<IMitelEngineEvents> m_listener;
    std::map<uint32_t, std::shared_ptr<MitelClient>> m_clients;
    StartParameters m_start;
};

} // namespace mitel
