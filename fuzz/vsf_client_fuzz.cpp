// What the VSF client provider makes of the headset service's bytes: the input is cut into receive
// chunks (a length byte, then that many bytes, at most 4096 a chunk) handed to TcpSocketRecvResult of
// a logged-in provider with a hook device, whose requests go nowhere.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/headsets/holmgardia_headset_provider.h"

namespace {

class Sink : public UHeadsetProvider {
public:
    void HookKeyReceived(const char* name, uint8_t) override {
        volatile size_t n = std::strlen(name);
        (void)n;
    }
    void UninitializeComplete(IHeadsetProvider*) override {}
    void ScheduleEvents(IHeadsetProvider*, bool) override {}
    void TcpConnect(IHeadsetProvider*, const IPaddr&, uint16_t) override {}
    void TcpSend(IHeadsetProvider*, const void* data, uint32_t length) override {
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; i++) sum = uint8_t(sum + static_cast<const uint8_t*>(data)[i]);
    }
    void TcpClose(IHeadsetProvider*) override {}
};

void Feed(HolmgardiaHeadsetProvider& provider, const std::string& text) {
    provider.TcpSocketRecvResult(text.data(), uint32_t(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Debug::GetInstance()->SetLogging(false);
        return true;
    }();
    (void)quiet;
    static std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    Sink sink;
    auto provider = std::make_unique<HolmgardiaHeadsetProvider>(mux.get());
    provider->Initialize(&sink);
    const char* names[] = {"Headset"};
    const uint16_t vendors[] = {5013}, products[] = {1};
    provider->HidDevices(1, names, vendors, products);
    provider->StartHookDevice("Headset");
    Feed(*provider, "<EvtSocketConnected/>");
    Feed(*provider, "<AckEstablishConnection><SFID>1</SFID></AckEstablishConnection>");
    Feed(*provider, "<AckSFLoggedIn/>");
    Feed(*provider, "<EvtHeadsetConnected><HeadsetName>Headset</HeadsetName></EvtHeadsetConnected>");
    provider->SendHookKey("Headset", 0xFE, 1, "100", "caller");
    size_t at = 0;
    while (at < size) {
        size_t length = size_t(data[at++]) * 17;
        if (length > size - at) length = size - at;
        if (length > 4096) length = 4096;
        provider->TcpSocketRecvResult(data + at, uint32_t(length));
        at += length;
    }
    return 0;
}
