#pragma once

#include <memory>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/uibridge/inative_ui.h"
#include "sdk/uibridge/iui_bridge_factory.h"

namespace kolt_sdk::uibridge {

// The process-wide entry to the UI bridge. Created once by the orchestrator; registering its interface
// creates, in this order, the websocket server on 127.0.0.1:41090, the connection handler and NativeUI.
// No lock: creation and registration happen on the start-up thread before the server listens.
class CUiBridgeFactory : public IUiBridgeFactory {
public:
    explicit CUiBridgeFactory(std::shared_ptr<logmanager::ILogManager> logManager);
    ~CUiBridgeFactory() override;

    CUiBridgeFactory(const CUiBridgeFactory&) = delete;
    CUiBridgeFactory& operator=(const CUiBridgeFactory&) = delete;

    // The first call creates the factory; later calls return it and ignore their argument.
    static std::shared_ptr<IUiBridgeFactory>
    CreateUiBridgeFactoryInstance(std::shared_ptr<logmanager::ILogManager> logManager);
    // Empty before the first CreateUiBridgeFactoryInstance.
    static std::shared_ptr<CUiBridgeFactory> GetUiBridgeFactoryInstance();

    void RegisterUIInterface(std::shared_ptr<IUIInterface> uiInterface) override;
    void UnRegisterUIInterface() override;
    std::shared_ptr<INativeUI> GetUINativeUIInstance() override;
    std::shared_ptr<IUIInterface> GetUIInterfaceInstance() override;
    std::shared_ptr<IUIConnectionHandler> GetUIConnectionHandlerInstance() override;
    std::shared_ptr<IWebSocketServer> GetWebSocketInstance() override;
    std::shared_ptr<IWssClientHandler> CreateUIClientHandlerInstance(std::weak_ptr<void> handle,
                                                                     const std::string& clientName) override;

    void CreateUiBridgeInstances();

    static constexpr const char* kBindAddress = "127.0.0.1";
    static constexpr uint16_t kPort = 41090;

private:
    void Trace(const char* component, int line, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::shared_ptr<INativeUI> m_nativeUI;
    std::shared_ptr<IUIConnectionHandler> m_uiConnectionHandler;
    std::shared_ptr<IUIInterface> m_uiInterface;
    std::shared_ptr<IWebSocketServer> m_webSocketServer;

    static std::shared_ptr<CUiBridgeFactory> m_pUiBridgeFactory;
};

} // namespace kolt_sdk::uibridge
