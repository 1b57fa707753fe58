#include "sdk/adapters/ipc/cryptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "sdk/base/path_provider.h"
#include "sdk/base/posix_io.h"

namespace kolt_sdk::internal::secure_ipc {

namespace {
constexpr size_t kKeySize = 32;
constexpr size_t kBlockSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
} // namespace

std::string KeyMaterialPath() {
    return common_utils::CPathProvider::Resolve(common_utils::SERVICE_DATA_FOLDER) + "SecureIPCKey.dat";
}

std::optional<SKeyMaterial> LoadKeyMaterial(const std::string& path, ISecureIPCLogger& logger) {
    auto unusable = [&](const std::string& why) {
        logger.WriteLog(LEVEL_WARNING, "Secure IPC key material " + path + " " + why + ": clients get no cipher");
        return std::nullopt;
    };
    common_utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return unusable("cannot be opened");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return unusable("is no regular file");
    if ((info.st_mode & 077) != 0) return unusable("is open to other users");
    SKeyMaterial material;
    if (info.st_size != static_cast<off_t>(material.mask.size() + material.fallback.size()))
        return unusable("is not 64 bytes long");
    uint8_t bytes[64];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        ssize_t n = ::read(fd.get(), bytes + got, sizeof(bytes) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return unusable("cannot be read");
        got += static_cast<size_t>(n);
    }
    std::copy(bytes, bytes + 32, material.mask.begin());
    std::copy(bytes + 32, bytes + 64, material.fallback.begin());
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return material;
}

Bytes GenerateEncryptionKey(const Bytes& id, const SKeyMaterial& material) {
    Bytes key = id.empty() ? Bytes(material.fallback.begin(), material.fallback.end()) : id;
    if (!id.empty()) key.insert(key.end(), id.begin(), id.end());
    for (size_t i = 0; i < key.size() && i < material.mask.size(); ++i) key[i] ^= material.mask[i];
    return key;
}

CCryptor::CCryptor(const Bytes& id, const SKeyMaterial& material, ISecureIPCLogger& logger)
    : m_key(GenerateEncryptionKey(id, material)), m_rLogger(logger) {}

// The key leaves no copy in freed memory.
CCryptor::~CCryptor() {
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

Bytes CCryptor::EncryptData(const Bytes& data) {
    return Run(data, true);
}

Bytes CCryptor::DecryptData(const Bytes& data) {
    return Run(data, false);
}

Bytes CCryptor::Run(const Bytes& data, bool encrypt) {
    if (data.empty()) {
        m_rLogger.WriteLog(LEVEL_DEBUG, encrypt ? "Data is empty to encrypt" : "Data is empty to decrypt");
        return {};
    }
    if (m_key.size() < kKeySize) {
        m_rLogger.WriteLog(LEVEL_DEBUG, "Invalid Key size");
        return {};
    }
    const uint8_t iv[kBlockSize] = {};
    Bytes out(data.size() + kBlockSize, 0);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    bool ok = context &&
              EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, m_key.data(), iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(context.get(), out.data() + written, &last) == 1;
    if (!ok) {
        m_rLogger.WriteLog(LEVEL_DEBUG, encrypt ? "Encryption Failed" : "Decryption Failure");
        return {};
    }
    out.resize(static_cast<size_t>(written + last));
    m_rLogger.WriteLog(LEVEL_DEBUG,
                       (encrypt ? "Encryption Success, Bytes encrypted : " : "Decryption success, Bytes decrypted : ") +
                           std::to_string(out.size()));
    return out;
}

std::shared_ptr<ICryptor> CCryptorFactory::CreateInstance(const Bytes& id, const SKeyMaterial& material,
                                                          ISecureIPCLogger& logger) {
    return std::make_shared<CCryptor>(id, material, logger);
}

} // namespace kolt_sdk::internal::secure_ipc
