// What the registration makes of the PBX's messages: register results with their dial plan, media
// servers and encrypted recording credentials, failures with redirections, service messages and
// call messages of the presence subscription. The input is a run of messages, one JSON text a line,
// handed to the signaling object's client as its websocket would; the dial-plan helpers then run
// over the numbers the messages carried.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/app_crypto.h"
#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"
#include "fuzz/signaling_fuzz.h"

using namespace signaling_fuzz;

namespace {

// The PBX connection that goes nowhere, decrypting with a fixed session key.
class DecryptingPbxConnection : public FakePbxConnection {
public:
    void Decrypt(const char* seed, const char* data, char* out, size_t outSize) override {
        // the registration sizes the buffer from the text: anything smaller is its fault
        if (!app_decrypt(seed, KEY, data, out, outSize)) __builtin_trap();
    }
    static constexpr const char* KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    static ProviderOf<DecryptingPbxConnection> provider;
    MediaParameters parameters;
    AppServiceStartArgs args;
    args.logFlags = SIGNALING_LOG_MESSAGES; // the masked trace of every message runs too
    SignalingService service(iomux.get(), nullptr, nullptr, nullptr, nullptr, &provider, &parameters,
                             SignalingDevices{}, &args);
    AppStartInfo info;
    info.appName = "signaling";
    info.appDomain = "";
    service.AppStart(info);
    Signaling* signaling = service.GetSignaling();
    signaling->SetPresenceSip("presence@example.test");
    signaling->SetClient("ws://pbx.invalid/", "ws://pbx2.invalid/", "phone", "sip", "usr", "pwd", "example.test",
                         nullptr, 0, true);
    signaling->SetRegistration("hw", "phone", 0);
    SignalingClient* client = signaling->Client();
    client->AppWebsocketClientConnectComplete(nullptr);

    std::vector<std::string> numbers;
    ForEachLine(
        data, size, [&] { return signaling->Client() == client; },
        [&](const std::string& text) {
            std::vector<char> line(text.begin(), text.end());
            line.push_back(0);
            json_io json(line.data());
            if (!json.read() || json.item_count() == 0 || json.item(0).type != JSON_TYPE_OBJECT) return;
            const char* mt = json.get_string(0, "mt");
            const char* src = json.get_string(0, "src");
            if (const char* n = json.get_string(0, "number")) numbers.emplace_back(n);
            if (mt) client->AppWebsocketClientMessage(nullptr, json, 0, mt, src);
        });
    if (SignalingRegistration* r = signaling->GetRegistration()) {
        char out[1024];
        for (const std::string& n : numbers) {
            (void)r->IsExternalNumber(n.c_str());
            (void)r->AddExternalPrefix(n.c_str(), out, sizeof(out));
            (void)r->RemoveDeppenNull(n.c_str(), out, sizeof(out));
            (void)r->CallingNumberPrefixLength(n.c_str());
            (void)SignalingRegistration::CountryCodeLength(n.c_str());
        }
    }
    // the instance stops; a client that waits for its connection's close is told it closed
    SignalingClient* draining = signaling->Client();
    signaling->Stop();
    if (draining) draining->AppWebsocketClientClosed(nullptr);
    return 0;
}
