#pragma once

#include <memory>
#include <mutex>

#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/wbcc_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::browserphonebridge {

// The browser phone bridge as the softphone hub holds it.
class IWBSFFactory {
public:
    virtual ~IWBSFFactory() = default;
    // Gives up the process-wide reference; the factory lives on while others hold it.
    virtual void DestroyWBSFFactory() = 0;
    // true starts the browser call listener's services, false stops them; false when there is no listener.
    virtual bool StartWBCCServices(bool start) = 0;
};

// The entry of the browser phone bridge: owns the browser call listener. The REST and websocket
// softphone adapters it makes for the listener join with the listener's servers.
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

    // The listener's requests. The REST and websocket softphone adapters that answer them are not built
    // yet: no handler is made, so the listener serves no softphone.
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio>>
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

private:
    void Log(const char* component, int line, const std::string& text) const;

    softphone_hub::ISPFactoryInterface& m_rRegistry;
    softphone_hub::ISPAdapterListener& m_rListener;
    std::unique_ptr<BrowserCallListener::CWBCCManager> m_pWBCCManager;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;

    static std::shared_ptr<CWBSFFactoryImpl> m_pWBSFFactoryInstance;
    static std::mutex m_mutex;
};

} // namespace kolt_sdk::browserphonebridge
