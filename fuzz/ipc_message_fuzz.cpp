// Reads any bytes as the IPC bridge reads a softphone's payload: decrypted with a client's key, then as
// a JSON message. Whatever comes in, the reader returns a message of a known event and writing that
// message back gives a text that reads as the same event.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/adapters/ipc/cryptor.h"
#include "sdk/adapters/ipc/json_message_util.h"

namespace {

class QuietLog : public kolt_sdk::internal::secure_ipc::ISecureIPCLogger {
public:
    void WriteLog(kolt_sdk::internal::secure_ipc::LogLevel, const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kolt_sdk::internal::secure_ipc;
    static QuietLog log;
    static CJsonMessageUtil util(log);
    static CCryptor cryptor(std::vector<uint8_t>(16, 0x5a), SKeyMaterial{}, log);

    const std::vector<uint8_t> payload(data, data + size);
    const std::vector<uint8_t> plain = cryptor.DecryptData(payload);
    (void)util.JsonStrToMessage(std::string(plain.begin(), plain.end()));

    const CIPCMessage message = util.JsonStrToMessage(std::string(payload.begin(), payload.end()));
    if (message.m_event < 0 || message.m_event > 27) std::abort();
    if (util.JsonStrToMessage(util.MessageToJsonStr(message)).m_event != message.m_event) std::abort();
    return 0;
}
