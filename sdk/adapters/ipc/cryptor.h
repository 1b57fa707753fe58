#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/adapters/ipc/secure_ipc_logger.h"

namespace kolt_sdk::internal::secure_ipc {

using Bytes = std::vector<uint8_t>;

// The two fixed values both sides build keys from: the mask and the material of version-1 clients.
// They are settings of the installation, never part of the program and never logged.
struct SKeyMaterial {
    std::array<uint8_t, 32> mask{};
    std::array<uint8_t, 32> fallback{};
};

// The file holding them, in the service data folder: the mask's 32 bytes, then the fallback's.
std::string KeyMaterialPath();
// Reads the file: nullopt (and one warning naming the path) when it is missing, not 64 bytes long,
// not a regular file or open to other users.
std::optional<SKeyMaterial> LoadKeyMaterial(const std::string& path, ISecureIPCLogger& logger);

// The client's 32-byte key: its id twice (the fallback material for an empty id), XOR the mask.
Bytes GenerateEncryptionKey(const Bytes& id, const SKeyMaterial& material);

// A payload cipher; both operations return an empty vector on failure. Safe from any thread.
class ICryptor {
public:
    virtual ~ICryptor() = default;
    virtual Bytes EncryptData(const Bytes& data) = 0;
    virtual Bytes DecryptData(const Bytes& data) = 0;
};

// AES-256-CBC with PKCS#7 padding and a zero initialisation vector, each message on its own.
class CCryptor : public ICryptor {
public:
    // Keeps the key built from the id, never the id.
    CCryptor(const Bytes& id, const SKeyMaterial& material, ISecureIPCLogger& logger);
    ~CCryptor() override;

    CCryptor(const CCryptor&) = delete;
    CCryptor& operator=(const CCryptor&) = delete;

    Bytes EncryptData(const Bytes& data) override;
    Bytes DecryptData(const Bytes& data) override;

private:
    Bytes Run(const Bytes& data, bool encrypt);

    Bytes m_key;
    ISecureIPCLogger& m_rLogger;
};

class CCryptorFactory {
public:
    static std::shared_ptr<ICryptor> CreateInstance(const Bytes& id, const SKeyMaterial& material,
                                                    ISecureIPCLogger& logger);
};

} // namespace kolt_sdk::internal::secure_ipc
