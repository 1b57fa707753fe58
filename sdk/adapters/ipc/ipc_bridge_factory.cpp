#include "sdk/adapters/ipc/ipc_bridge_factory.h"

#include <exception>
#include <utility>

namespace kolt_sdk::ipcbridgefactory {

using internal::secure_ipc_server::CSecureIPCServer;
using internal::secure_ipc_server::ISecureIPCServer;
using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;
namespace msg = internal::secure_ipc_messages;

std::mutex CIpcBridgeFactory::m_MutexSecureIPC;
std::shared_ptr<CIpcBridgeFactory> CIpcBridgeFactory::ms_hActiveInstance;

namespace {

// The server as the adapters hold it: its pointer keeps the logger it writes to alive as well.
struct ServerWithLogger {
    std::shared_ptr<CSecureIPCServer> server;
    std::shared_ptr<internal::secure_ipc::CSecureIPCLogger> logger;
};

} // namespace

std::shared_ptr<CIpcBridgeFactory>
CIpcBridgeFactory::createInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                  softphone_hub::ISPFactoryInterface& registry,
                                  softphone_hub::ISPAdapterListener& listener) {
    std::shared_ptr<CIpcBridgeFactory> earlier; // ends after the lock is released
    std::lock_guard<std::mutex> lock(m_MutexSecureIPC);
    // The secure server is process-wide and keeps the listener it was made with: the earlier factory's
    // server goes first, so the new factory makes its own instead of one that reports elsewhere.
    if (ms_hActiveInstance) {
        earlier = std::move(ms_hActiveInstance);
        earlier->DestroyLocked();
    }
    ms_hActiveInstance = std::make_shared<CIpcBridgeFactory>(std::move(logManager), registry, listener);
    return ms_hActiveInstance;
}

std::shared_ptr<CIpcBridgeFactory> CIpcBridgeFactory::getInstance() {
    std::lock_guard<std::mutex> lock(m_MutexSecureIPC);
    return ms_hActiveInstance;
}

CIpcBridgeFactory::CIpcBridgeFactory(std::shared_ptr<logmanager::ILogManager> logManager,
                                     softphone_hub::ISPFactoryInterface& registry,
                                     softphone_hub::ISPAdapterListener& listener)
    : m_pLogManager(std::move(logManager)), m_rRegistry(registry), m_rListener(listener),
      m_pSecureLogger(std::make_shared<internal::secure_ipc::CSecureIPCLogger>(m_pLogManager)) {
    std::lock_guard<std::mutex> lock(m_serverMutex);
    try {
        m_pSecureServer = CSecureIPCServer::GetInstance(*this, *m_pSecureLogger);
    } catch (const std::exception& e) {
        // Without the segment or its lock no IPC softphone can connect; the other bridges still serve.
        Log(LOG_WARNING, "CIpcBridgeFactory", __LINE__, std::string("Secure IPC server not started: ") + e.what());
        return;
    }
    auto keep = std::make_shared<ServerWithLogger>(ServerWithLogger{m_pSecureServer, m_pSecureLogger});
    m_pServerForAdapters = std::shared_ptr<ISecureIPCServer>(keep, keep->server.get());
    Log(LOG_DEBUG, "CIpcBridgeFactory", __LINE__, "KOLTSDK Version: " + m_pSecureServer->GetVersion());
}

CIpcBridgeFactory::~CIpcBridgeFactory() {
    // A factory that was never destroyed (the process ends with it) stops its server's thread, which
    // calls into this object, before anything goes.
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(m_serverMutex);
        running = m_pServerForAdapters != nullptr;
    }
    if (running) {
        std::lock_guard<std::mutex> lock(m_MutexSecureIPC);
        DestroyLocked();
    }
    m_mapAdapters.clear();
}

void CIpcBridgeFactory::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

void CIpcBridgeFactory::DestroyInstance() {
    std::shared_ptr<CIpcBridgeFactory> self; // ends after the lock is released
    std::lock_guard<std::mutex> lock(m_MutexSecureIPC);
    DestroyLocked();
    if (ms_hActiveInstance.get() == this) self = std::move(ms_hActiveInstance);
}

void CIpcBridgeFactory::DestroyLocked() {
    std::shared_ptr<CSecureIPCServer> server = std::move(m_pSecureServer);
    if (!server) return;
    Log(LOG_DEBUG, "DestroyInstance", __LINE__, "Destroy the secure IPC server");
    // Joins the transport's thread; its callbacks may wait for m_serverMutex, so that is not held here.
    server->DestroyInstance();
    std::lock_guard<std::mutex> lock(m_serverMutex);
    m_pServerForAdapters.reset();
}

void CIpcBridgeFactory::OnClientConnectionStatusChanged(const ClientId& id, bool connected) {
    const char* component = "OnClientConnectionStatusChanged";
    Log(LOG_DEBUG, component, __LINE__,
        std::string("OnClientConnectionStatusChanged: ") + (connected ? "Connected" : "Connection removed"));
    auto found = m_mapAdapters.find(id);
    if (connected) {
        if (found != m_mapAdapters.end()) {
            Log(LOG_DEBUG, component, __LINE__, "Redundant client connection");
            return;
        }
        Log(LOG_WARNING, component, __LINE__, "Created new SP Adapter on client connection");
        std::shared_ptr<ISecureIPCServer> server;
        {
            std::lock_guard<std::mutex> lock(m_serverMutex);
            server = m_pServerForAdapters;
        }
        auto adapter = std::make_shared<ipc_bridge::CIpcBridge>(id, std::move(server), m_pLogManager, m_rListener);
        m_mapAdapters.emplace(id, adapter);
        m_rRegistry.AddSPAdapterToFactory(adapter);
        return;
    }
    if (found == m_mapAdapters.end()) {
        Log(LOG_WARNING, component, __LINE__, "SP Adapter not found");
        return;
    }
    Log(LOG_WARNING, component, __LINE__, "Removed SP Adapter on clinet disconnection");
    std::shared_ptr<ipc_bridge::CIpcBridge> adapter = found->second;
    adapter->HandleSoftphoneEvents(CIPCMessage(msg::MSG_SP_LOG_OUT));
    m_rRegistry.RemoveSPAdapterFromFactory(adapter);
    m_mapAdapters.erase(found);
}

void CIpcBridgeFactory::OnMessageReceived(const ClientId& id, const CIPCMessage& message) {
    Log(LOG_DEBUG, "OnMessageReceived", __LINE__, "MessageReceived from client");
    if (message.m_event == msg::MSG_SP_LOGIN) LogoutRedundantSoftphone(id, message.m_strSoftphoneName);
    auto found = m_mapAdapters.find(id);
    if (found == m_mapAdapters.end()) {
        Log(LOG_WARNING, "OnMessageReceived", __LINE__, "No SP adapters associated with client to process SP events");
        return;
    }
    std::shared_ptr<ipc_bridge::CIpcBridge> adapter = found->second;
    adapter->HandleSoftphoneEvents(message);
}

void CIpcBridgeFactory::LogoutRedundantSoftphone(const ClientId& id, const std::string& name) {
    const char* component = "LogoutRedundantSoftphone";
    Log(LOG_DEBUG, component, __LINE__, "LogoutRedundantSoftphone - start");
    // Only a name identifies a softphone: clients that have not logged in yet, or logged in without a
    // name, are not copies of one another.
    if (!name.empty()) {
        for (auto it = m_mapAdapters.begin(); it != m_mapAdapters.end();) {
            if (it->first == id || it->second->GetSoftphoneName() != name) {
                ++it;
                continue;
            }
            Log(LOG_WARNING, component, __LINE__, "Remove SP adapter from SP factory");
            m_rRegistry.RemoveSPAdapterFromFactory(it->second);
            Log(LOG_WARNING, component, __LINE__, "Remove SP adapter from CIpcBridgeFactory");
            it = m_mapAdapters.erase(it);
        }
    }
    Log(LOG_DEBUG, component, __LINE__, "LogoutRedundantSoftphone - end");
}

} // namespace kolt_sdk::ipcbridgefactory
