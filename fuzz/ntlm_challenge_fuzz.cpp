// Reads the fuzzer's bytes as an NTLM challenge, both as the decoded message (Base64-coded here)
// and as the Base64 text itself, and answers every challenge that reads.
#include <string>
#include <vector>

#include "client/core/base64.h"
#include "client/service/ntlm.h"
#include "fuzz/fuzz_input.h"

namespace {

void answer(const char* text) {
    try {
        NTLMType2Message challenge(text);
        const uint8_t* info;
        size_t length;
        // every byte the reader points at must lie inside the message
        volatile uint8_t sum = 0;
        if (challenge.GetTargetInfo(&info, &length))
            for (size_t i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + info[i]);
        for (char c : challenge.GetTargetName()) sum = static_cast<uint8_t>(sum + c);
        for (bool allowV1 : {false, true}) {
            try {
                NTLMType3Message response("user", "password", nullptr, nullptr, challenge, allowV1);
                response.AddFlags(NTLM_REQUEST_TARGET);
                const uint8_t* data = response.GetData();
                size_t size = response.GetSize();
                if (size < 64 || data[8] != 3) __builtin_trap();
            } catch (const NTLMError&) {
            }
        }
    } catch (const NTLMError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
    encoded.resize(static_cast<size_t>(base64_encode(data, encoded.data(), static_cast<int>(size))));
    answer(encoded.c_str());
    FuzzText text(data, size);
    answer(text.get());
    return 0;
}
