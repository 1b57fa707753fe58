#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/ipc/ipc_bridge.h"
#include "sdk/adapters/ipc/secure_ipc_logger.h"
#include "sdk/adapters/ipc/secure_ipc_server.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::ipcbridgefactory {

using internal::secure_ipc::CIPCMessage;
using ClientId = std::vector<uint8_t>;

// The entry of the IPC bridge: starts the secure IPC server and listens to it, makes one adapter per
// client that completes the handshake, registers it with the hub and hands it that client's messages.
// A login under a name that another client's adapter carries drops the older adapter.
//
// The server's callbacks, and with them the adapter table, run on the transport's thread only;
// createInstance and DestroyInstance serialise on m_MutexSecureIPC, which that thread never takes.
class CIpcBridgeFactory : public internal::secure_ipc_server::ISecureIPCServerListener,
                          public softphone_hub::ISPGenericAdapterFactory {
public:
    // Makes a new factory the process-wide one. The one before is destroyed first, so the secure server
    // it started goes with it and the new factory's server reports to the new factory.
    static std::shared_ptr<CIpcBridgeFactory> createInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                             softphone_hub::ISPFactoryInterface& registry,
                                                             softphone_hub::ISPAdapterListener& listener);
    // The process-wide factory; empty after DestroyInstance.
    static std::shared_ptr<CIpcBridgeFactory> getInstance();

    CIpcBridgeFactory(std::shared_ptr<logmanager::ILogManager> logManager, softphone_hub::ISPFactoryInterface& registry,
                      softphone_hub::ISPAdapterListener& listener);
    ~CIpcBridgeFactory() override;

    CIpcBridgeFactory(const CIpcBridgeFactory&) = delete;
    CIpcBridgeFactory& operator=(const CIpcBridgeFactory&) = delete;

    void OnClientConnectionStatusChanged(const ClientId& id, bool connected) override;
    void OnMessageReceived(const ClientId& id, const CIPCMessage& message) override;
    // Stops the secure server (joining the transport's thread) and empties the process-wide instance.
    // The adapters go with the factory.
    void DestroyInstance() override;

    void LogoutRedundantSoftphone(const ClientId& id, const std::string& name);

private:
    void Log(int level, const char* component, int line, const std::string& text) const;
    // Under m_MutexSecureIPC.
    void DestroyLocked();

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    softphone_hub::ISPFactoryInterface& m_rRegistry;
    softphone_hub::ISPAdapterListener& m_rListener;
    // Shared with the adapters' server pointer: the server writes to it for as long as any adapter holds
    // the server, which may be longer than the factory lives.
    const std::shared_ptr<internal::secure_ipc::CSecureIPCLogger> m_pSecureLogger;
    std::shared_ptr<internal::secure_ipc_server::CSecureIPCServer> m_pSecureServer; // under m_MutexSecureIPC
    // The transport's thread may call back before the constructor has stored this: it waits here.
    std::mutex m_serverMutex;
    std::shared_ptr<internal::secure_ipc_server::ISecureIPCServer> m_pServerForAdapters;
    // The transport's thread only.
    std::map<ClientId, std::shared_ptr<ipc_bridge::CIpcBridge>> m_mapAdapters;

    static std::mutex m_MutexSecureIPC;
    static std::shared_ptr<CIpcBridgeFactory> ms_hActiveInstance;
};

} // namespace kolt_sdk::ipcbridgefactory
