#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/adapters/ipc/cryptor.h"
#include "sdk/adapters/ipc/ipc_message.h"
#include "sdk/adapters/ipc/json_message_util.h"
#include "sdk/adapters/ipc/secure_ipc_logger.h"
#include "sdk/adapters/ipc/shared_mem_ipc_server.h"

namespace kolt_sdk::internal::secure_ipc_version {

class CSecureIPCVersion {
public:
    virtual ~CSecureIPCVersion() = default;
    std::string GetVersion() const { return "1.9.0.4393"; }
};

} // namespace kolt_sdk::internal::secure_ipc_version

namespace kolt_sdk::internal::secure_ipc_server {

using secure_ipc::CIPCMessage;
using shared_mem::ClientId;

// The secure channel as the adapters use it; every operation is callable from any thread.
class ISecureIPCServer {
public:
    virtual ~ISecureIPCServer() = default;
    virtual std::string GetVersion() = 0;
    // Encrypts and queues one message; false when it cannot go (no cipher for the client, no segment,
    // or too long for a record).
    virtual bool SendMessage(const ClientId& id, const CIPCMessage& message) = 0;
    virtual void DisconnectClient(const ClientId& id) = 0;
    virtual void DestroyInstance() = 0;
};

// What the secure server reports, on the transport's thread.
class ISecureIPCServerListener {
public:
    virtual ~ISecureIPCServerListener() = default;
    virtual void OnClientConnectionStatusChanged(const ClientId& id, bool connected) = 0;
    virtual void OnMessageReceived(const ClientId& id, const CIPCMessage& message) = 0;
};

// The process-wide secure layer: one cipher per connected client, JSON messages encrypted into the
// transport's records and decrypted out of them.
class CSecureIPCServer : public ISecureIPCServer, public shared_mem::ISharedMemIPCServerListener {
public:
    // Creates the instance on the first call; later calls return it and ignore their arguments.
    static std::shared_ptr<CSecureIPCServer> GetInstance(ISecureIPCServerListener& listener,
                                                         secure_ipc::ISecureIPCLogger& logger);

    // The service goes through GetInstance; tests build their own with a test clock and a short cycle.
    // Reads the key material from its file in the service data folder.
    CSecureIPCServer(ISecureIPCServerListener& listener, secure_ipc::ISecureIPCLogger& logger,
                     shared_mem::CSharedMemIPCServer::Options transportOptions = {});
    ~CSecureIPCServer() override;

    CSecureIPCServer(const CSecureIPCServer&) = delete;
    CSecureIPCServer& operator=(const CSecureIPCServer&) = delete;

    std::string GetVersion() override;
    bool SendMessage(const ClientId& id, const CIPCMessage& message) override;
    void DisconnectClient(const ClientId& id) override;
    // Stops the transport (joining its thread) and drops the process-wide instance.
    void DestroyInstance() override;

    void ClientConnectionStatusChanged(const ClientId& id, bool connected, int version) override;
    void OnMessageReceived(const ClientId& id, const shared_mem::Payload& payload) override;

private:
    std::shared_ptr<secure_ipc::ICryptor> FindCryptor(const ClientId& id);
    std::shared_ptr<secure_ipc::IJsonMessageUtil> JsonUtil();

    ISecureIPCServerListener& m_rListener;
    secure_ipc::ISecureIPCLogger& m_rLogger;
    const std::optional<secure_ipc::SKeyMaterial> m_keyMaterial;

    // The converter and the transport are read on senders' threads and released by DestroyInstance.
    std::mutex m_partsMutex;
    std::shared_ptr<secure_ipc::IJsonMessageUtil> m_pJsonMessageUtil;
    std::shared_ptr<shared_mem::ISharedMemIPCServer> m_pSharedMemServer;

    // Changed on the transport's thread, read on every sender's.
    std::mutex m_cryptorMutex;
    std::map<ClientId, std::shared_ptr<secure_ipc::ICryptor>> m_mapCryptors;

    static std::shared_ptr<CSecureIPCServer> m_pSecureIPCServer;
    static std::mutex m_instanceMutex;
};

} // namespace kolt_sdk::internal::secure_ipc_server
