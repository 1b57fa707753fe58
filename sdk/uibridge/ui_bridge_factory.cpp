#include "sdk/uibridge/ui_bridge_factory.h"

#include "sdk/uibridge/native_ui.h"
#include "sdk/uibridge/ui_connection_handler.h"
#include "sdk/uibridge/websocket_server.h"
#include "sdk/uibridge/wv_client_handler.h"

namespace kolt_sdk::uibridge {

using logmanager::LOG_TRACE;

std::shared_ptr<CUiBridgeFactory> CUiBridgeFactory::m_pUiBridgeFactory;

CUiBridgeFactory::CUiBridgeFactory(std::shared_ptr<logmanager::ILogManager> logManager)
    : m_logManager(std::move(logManager)) {
    Trace("CUiBridgeFactory", __LINE__, "UI bridge factory created");
}

CUiBridgeFactory::~CUiBridgeFactory() {
    // Reverse order of declaration: server, interface, connection handler, NativeUI.
    m_webSocketServer.reset();
    m_uiInterface.reset();
    m_uiConnectionHandler.reset();
    m_nativeUI.reset();
}

void CUiBridgeFactory::Trace(const char* component, int line, const std::string& text) const {
    if (m_logManager) m_logManager->Log(LOG_TRACE, component, line, text);
}

std::shared_ptr<IUiBridgeFactory>
CUiBridgeFactory::CreateUiBridgeFactoryInstance(std::shared_ptr<logmanager::ILogManager> logManager) {
    if (!m_pUiBridgeFactory) m_pUiBridgeFactory = std::make_shared<CUiBridgeFactory>(std::move(logManager));
    return m_pUiBridgeFactory;
}

std::shared_ptr<CUiBridgeFactory> CUiBridgeFactory::GetUiBridgeFactoryInstance() {
    return m_pUiBridgeFactory;
}

void CUiBridgeFactory::RegisterUIInterface(std::shared_ptr<IUIInterface> uiInterface) {
    Trace(__func__, __LINE__, "Register UI interface");
    m_uiInterface = std::move(uiInterface);
    CreateUiBridgeInstances();
}

void CUiBridgeFactory::UnRegisterUIInterface() {
    Trace(__func__, __LINE__, "Unregister UI interface");
    m_uiInterface.reset();
}

void CUiBridgeFactory::CreateUiBridgeInstances() {
    Trace(__func__, __LINE__, "Create UI bridge instances");
    if (!m_webSocketServer)
        m_webSocketServer = std::make_shared<CWebSocketServer>(kBindAddress, kPort, true, m_logManager);
    if (!m_uiConnectionHandler) m_uiConnectionHandler = CUIConnectionHandler::Create(m_logManager);
    if (!m_nativeUI) m_nativeUI = std::make_shared<NativeUI>(m_logManager);
}

std::shared_ptr<INativeUI> CUiBridgeFactory::GetUINativeUIInstance() {
    Trace(__func__, __LINE__, "Get NativeUI");
    return m_nativeUI;
}

std::shared_ptr<IUIInterface> CUiBridgeFactory::GetUIInterfaceInstance() {
    Trace(__func__, __LINE__, "Get UI interface");
    return m_uiInterface;
}

std::shared_ptr<IUIConnectionHandler> CUiBridgeFactory::GetUIConnectionHandlerInstance() {
    Trace(__func__, __LINE__, "Get UI connection handler");
    return m_uiConnectionHandler;
}

std::shared_ptr<IWebSocketServer> CUiBridgeFactory::GetWebSocketInstance() {
    Trace(__func__, __LINE__, "Get websocket server");
    return m_webSocketServer;
}

std::shared_ptr<IWssClientHandler> CUiBridgeFactory::CreateUIClientHandlerInstance(std::weak_ptr<void> handle,
                                                                                   const std::string& clientName) {
    Trace(__func__, __LINE__, "Create client handler for " + clientName);
    return std::make_shared<CWVClientHandler>(handle, clientName, m_logManager);
}

} // namespace kolt_sdk::uibridge
