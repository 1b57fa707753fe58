#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/wbcc_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace websocketpp {
template <typename config>
class connection;
} // namespace websocketpp

namespace kolt_sdk::restsfadapter {
class CRESTSoftPhone;
} // namespace kolt_sdk::restsfadapter

namespace kolt_sdk::websocketsfadapter {
template <typename Cfg>
class CWebSocketSF;
} // namespace kolt_sdk::websocketsfadapter

namespace kolt_sdk::browserphonebridge {

// What the browser call listener holds of the factory: it passes each call on while attached and answers
// empty once the factory's destruction has detached it, so calls the listener queued before cannot reach
// an ended factory. A call in progress holds the detachment back until it returns.
class WBCCFactoryForwarder : public BrowserCallListener::IWBCCFactory {
public:
    explicit WBCCFactoryForwarder(BrowserCallListener::IWBCCFactory& target) : m_pTarget(&target) {}
    void Detach();

    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override;
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override;
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer> server,
                            BrowserCallListener::WSConnectionHandle handle) override;
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer> server,
                            BrowserCallListener::WSConnectionHandle handle) override;
    std::shared_ptr<kolt_sdk::restadapter::CRestHandler> GetRESTSFHandler(bool create,
                                                                          const std::string& name) override;

private:
    std::mutex m_mutex;
    BrowserCallListener::IWBCCFactory* m_pTarget;
};

// The browser phone bridge as the softphone hub holds it.
class IWBSFFactory {
public:
    virtual ~IWBSFFactory() = default;
    // Gives up the process-wide reference; the factory lives on while others hold it.
    virtual void DestroyWBSFFactory() = 0;
    // true starts the browser call listener's services, false stops them; false when there is no listener.
    virtual bool StartWBCCServices(bool start) = 0;
};

// The entry of the browser phone bridge: owns the browser call listener and makes one adapter per REST
// softphone name and per websocket connection, each registered with the hub's registry. The listener
// calls the IWBCCFactory operations on the executor thread, one at a time; the hub calls the rest.
// Lock order: m_mutex, then the registry's mutex or the listener's class-wide one.
class CWBSFFactoryImpl : public BrowserCallListener::IWBCCFactory, public IWBSFFactory {
public:
    // The first call creates the process-wide factory; later calls return it and ignore their arguments.
    static std::shared_ptr<CWBSFFactoryImpl> GetWBSFFactoryInstance(std::shared_ptr<logmanager::ILogManager> log,
                                                                    softphone_hub::ISPAdapterListener& listener,
                                                                    softphone_hub::ISPFactoryInterface& registry);

    CWBSFFactoryImpl(std::shared_ptr<logmanager::ILogManager> log, softphone_hub::ISPAdapterListener& listener,
                     softphone_hub::ISPFactoryInterface& registry);
    ~CWBSFFactoryImpl() override;

    void DestroyWBSFFactory() override;
    bool StartWBCCServices(bool start) override;

    // The listener's requests. A handle whose connection is gone gives an empty answer.
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override;
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<BrowserCallListener::WSSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override;
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer> server,
                            BrowserCallListener::WSConnectionHandle handle) override;
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer> server,
                            BrowserCallListener::WSConnectionHandle handle) override;
    std::shared_ptr<kolt_sdk::restadapter::CRestHandler> GetRESTSFHandler(bool create,
                                                                          const std::string& name) override;

    bool AreServicesRunning() const;
    // The adapters the factory holds now.
    size_t RESTSoftphoneCount() const;
    size_t WebSocketSoftphoneCount() const;

private:
    template <typename Cfg>
    using WSMap =
        std::map<std::shared_ptr<websocketpp::connection<Cfg>>, std::shared_ptr<websocketsfadapter::CWebSocketSF<Cfg>>>;

    void Log(const char* component, int line, const std::string& text) const;
    template <typename Cfg>
    WSMap<Cfg>& MapOf();
    template <typename Cfg>
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<Cfg>>
    WebSocketHandler(bool create, std::shared_ptr<websocketpp::server<Cfg>> server,
                     BrowserCallListener::WSConnectionHandle handle, const std::string& name);
    template <typename Cfg>
    void ConnectionClosed(std::shared_ptr<websocketpp::server<Cfg>> server,
                          BrowserCallListener::WSConnectionHandle handle);

    softphone_hub::ISPFactoryInterface& m_rRegistry;
    softphone_hub::ISPAdapterListener& m_rListener;
    // Declared before the listener, which holds it: it outlives the listener's last call.
    WBCCFactoryForwarder m_forwarder{*this};
    std::unique_ptr<BrowserCallListener::CWBCCManager> m_pWBCCManager;
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    // Only the executor thread changes the websocket maps; the counts read them under their own lock.
    mutable std::mutex m_mutexMaps;
    WSMap<BrowserCallListener::PlainWSConfig> m_mapWSSoftphones;
    WSMap<websocketpp::config::asio_tls> m_mapWSSSoftphones;
    std::map<std::string, std::shared_ptr<restsfadapter::CRESTSoftPhone>> m_mapRESTSoftphones;

    static std::shared_ptr<CWBSFFactoryImpl> m_pWBSFFactoryInstance;
    static std::mutex m_mutex;
};

} // namespace kolt_sdk::browserphonebridge
