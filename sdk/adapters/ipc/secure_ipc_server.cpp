#include "sdk/adapters/ipc/secure_ipc_server.h"

#include <utility>

namespace kolt_sdk::internal::secure_ipc_server {

using secure_ipc::LEVEL_DEBUG;
using secure_ipc::LEVEL_TRACE;

std::shared_ptr<CSecureIPCServer> CSecureIPCServer::m_pSecureIPCServer;
std::mutex CSecureIPCServer::m_instanceMutex;

std::shared_ptr<CSecureIPCServer> CSecureIPCServer::GetInstance(ISecureIPCServerListener& listener,
                                                                secure_ipc::ISecureIPCLogger& logger) {
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    if (!m_pSecureIPCServer) m_pSecureIPCServer = std::make_shared<CSecureIPCServer>(listener, logger);
    return m_pSecureIPCServer;
}

CSecureIPCServer::CSecureIPCServer(ISecureIPCServerListener& listener, secure_ipc::ISecureIPCLogger& logger,
                                   shared_mem::CSharedMemIPCServer::Options transportOptions)
    : m_rListener(listener), m_rLogger(logger),
      m_keyMaterial(secure_ipc::LoadKeyMaterial(secure_ipc::KeyMaterialPath(), logger)) {
    m_rLogger.WriteLog(LEVEL_DEBUG, "Secure IPC server constructor");
    m_pJsonMessageUtil = std::make_shared<secure_ipc::CJsonMessageUtil>(m_rLogger);
    // Last: the transport's thread may call back at once.
    m_pSharedMemServer =
        std::make_shared<shared_mem::CSharedMemIPCServer>(*this, m_rLogger, std::move(transportOptions));
}

CSecureIPCServer::~CSecureIPCServer() {
    // The transport's thread calls into this object: it stops before any member goes.
    std::shared_ptr<shared_mem::ISharedMemIPCServer> transport;
    {
        std::lock_guard<std::mutex> lock(m_partsMutex);
        transport.swap(m_pSharedMemServer);
    }
    transport.reset();
}

std::string CSecureIPCServer::GetVersion() {
    return secure_ipc_version::CSecureIPCVersion().GetVersion();
}

std::shared_ptr<secure_ipc::ICryptor> CSecureIPCServer::FindCryptor(const ClientId& id) {
    std::lock_guard<std::mutex> lock(m_cryptorMutex);
    auto found = m_mapCryptors.find(id);
    return found == m_mapCryptors.end() ? nullptr : found->second;
}

std::shared_ptr<secure_ipc::IJsonMessageUtil> CSecureIPCServer::JsonUtil() {
    std::lock_guard<std::mutex> lock(m_partsMutex);
    return m_pJsonMessageUtil;
}

bool CSecureIPCServer::SendMessage(const ClientId& id, const CIPCMessage& message) {
    auto cryptor = FindCryptor(id);
    if (!cryptor) {
        m_rLogger.WriteLog(LEVEL_TRACE,
                           "[CSecureIPCServer] Cryptor instance not found for the client to encrypt the message");
        return false;
    }
    auto json = JsonUtil();
    if (!json) {
        m_rLogger.WriteLog(LEVEL_TRACE, "[CSecureIPCServer] Shared memory is not available. Unable to send message.");
        return false;
    }
    const std::string text = json->MessageToJsonStr(message);
    const auto ciphertext = cryptor->EncryptData(secure_ipc::Bytes(text.begin(), text.end()));
    // Held across the call so DestroyInstance never releases the transport under a sender.
    std::lock_guard<std::mutex> lock(m_partsMutex);
    if (!m_pSharedMemServer) {
        m_rLogger.WriteLog(LEVEL_TRACE, "[CSecureIPCServer] Shared memory is not available. Unable to send message.");
        return false;
    }
    return m_pSharedMemServer->SendMessage(id, ciphertext);
}

void CSecureIPCServer::DisconnectClient(const ClientId& id) {
    std::lock_guard<std::mutex> lock(m_partsMutex);
    if (!m_pSharedMemServer) {
        m_rLogger.WriteLog(LEVEL_TRACE,
                           "[CSecureIPCServer] Shared memory is not availble. Unable to disconnect client");
        return;
    }
    m_pSharedMemServer->DisconnectClient(id);
}

void CSecureIPCServer::DestroyInstance() {
    m_rLogger.WriteLog(LEVEL_TRACE, "[CSecureIPCServer] DestroyInstance");
    std::lock_guard<std::mutex> instanceLock(m_instanceMutex);
    m_rLogger.WriteLog(LEVEL_TRACE, "[CSecureIPCServer] CSharedMemIPCServer reset");
    std::shared_ptr<shared_mem::ISharedMemIPCServer> transport;
    {
        std::lock_guard<std::mutex> lock(m_partsMutex);
        transport.swap(m_pSharedMemServer);
    }
    // Joins the transport's thread, whose callbacks may still send: outside the parts mutex.
    transport.reset();
    m_rLogger.WriteLog(LEVEL_TRACE, "[CSecureIPCServer] CJsonMessageUtil reset");
    {
        std::lock_guard<std::mutex> lock(m_partsMutex);
        m_pJsonMessageUtil.reset();
    }
    m_rLogger.WriteLog(LEVEL_TRACE, "CSecureIPCServer reset");
    if (m_pSecureIPCServer.get() == this) m_pSecureIPCServer.reset();
    m_rLogger.WriteLog(LEVEL_TRACE, "[CSecureIPCServer] DestroyInstance completed");
}

void CSecureIPCServer::ClientConnectionStatusChanged(const ClientId& id, bool connected, int version) {
    m_rLogger.WriteLog(LEVEL_DEBUG, std::string("Client connection status changed: ") + (connected ? "1" : "0"));
    {
        std::lock_guard<std::mutex> lock(m_cryptorMutex);
        auto found = m_mapCryptors.find(id);
        if (connected && found == m_mapCryptors.end()) {
            m_rLogger.WriteLog(LEVEL_DEBUG, "Generate encryption key for new client: 1");
            secure_ipc::Bytes keyId = id;
            if (version == 1) {
                m_rLogger.WriteLog(LEVEL_DEBUG, "IPC version 1 client connected");
                keyId.clear(); // every version-1 client shares the fallback key
            } else if (version == 2) {
                m_rLogger.WriteLog(LEVEL_DEBUG, "IPC version 2 client connected");
            } else {
                m_rLogger.WriteLog(LEVEL_DEBUG, "IPC version 3 or higher client connected");
            }
            if (m_keyMaterial) {
                m_mapCryptors.emplace(id,
                                      secure_ipc::CCryptorFactory::CreateInstance(keyId, *m_keyMaterial, m_rLogger));
            } else {
                m_rLogger.WriteLog(LEVEL_TRACE, "[CSecureIPCServer] No key material: no cipher for the client");
            }
        } else if (!connected && found != m_mapCryptors.end()) {
            m_rLogger.WriteLog(LEVEL_DEBUG, "Remove cryptor engine from the list on connection status removed");
            m_mapCryptors.erase(found);
        }
    }
    m_rListener.OnClientConnectionStatusChanged(id, connected);
}

void CSecureIPCServer::OnMessageReceived(const ClientId& id, const shared_mem::Payload& payload) {
    auto cryptor = FindCryptor(id);
    if (!cryptor) {
        m_rLogger.WriteLog(LEVEL_TRACE,
                           "[CSecureIPCServer] Cryptor instance not found for the client to decrypt the message");
        return;
    }
    auto json = JsonUtil();
    if (!json) return;
    const auto plain = cryptor->DecryptData(payload);
    m_rListener.OnMessageReceived(id, json->JsonStrToMessage(std::string(plain.begin(), plain.end())));
}

} // namespace kolt_sdk::internal::secure_ipc_server
