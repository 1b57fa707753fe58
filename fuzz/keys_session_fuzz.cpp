// What the key pad's "/keys" session makes of its websocket's input, and what the keys then do
// with the calls. The first line is the opening request's "Origin" field ("-": none); every further
// line is one text message of the websocket (a line starting with "~" a fragment of one). The
// registration (without PBX connection) holds a connected call and a held one, so that keys answer,
// hold, retrieve, transfer, dial and end; at the end the session closes and the signaling object
// stops, and no call may outlive it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

#include "client/audio/silent_audio.h"
#include "client/signaling/keys_session.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"

namespace {

// The accepted websocket as the session sees it: the Origin field, receives and the close.
class FakeWebsocket : public IWebsocket {
public:
    explicit FakeWebsocket(std::string origin) : origin(std::move(origin)) {}
    uint32_t GetConnectionId() override { return 1; }
    const char* GetHost() override { return "127.0.0.1:10008"; }
    const char* GetResourceName() override { return "/keys"; }
    const char* GetRequestHeaderField(const char* name) override {
        return !strcasecmp(name, "origin") && origin != "-" ? origin.c_str() : nullptr;
    }
    const char* GetRemoteAddress() override { return "127.0.0.1"; }
    uint16_t GetRemotePort() override { return 50000; }
    bool IsSysClient() override { return false; }
    bool IsLocalConnection() override { return true; }
    bool IsEncryptedConnection() override { return false; }
    void Send(const void*, size_t, bool) override {}
    void Recv(void*, size_t) override { receiving = true; }
    void Close() override { closed = true; }

    std::string origin;
    bool receiving = false;
    bool closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    SilentAudioIo audio(iomux.get());
    MediaParameters parameters;
    AppServiceStartArgs args;
    args.httpPort = 10008;
    args.httpsPort = 10009;
    SignalingDevices devices;
    devices.audio = &audio;
    SignalingService service(iomux.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &parameters, devices, &args);
    AppStartInfo info;
    info.appName = "signaling";
    info.appDomain = "";
    service.AppStart(info);
    Signaling* signaling = service.GetSignaling();
    signaling->SetRegistration("hw", "phone", 0);
    for (uint16_t state : {uint16_t{0x85}, uint16_t{0x105}})
        (new SignalingCall(signaling->GetRegistration(), 0, 0, "200", nullptr, nullptr, true))->ChangeState(state);

    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = text.find('\n');
    std::string origin = text.substr(0, at);
    at = at == std::string::npos ? text.size() : at + 1;

    auto session = std::make_unique<KeysSession>(signaling);
    auto* websocket = new FakeWebsocket(origin); // the session owns it from the accept
    session->WebsocketAcceptComplete(websocket);
    while (at < text.size() && websocket->receiving && !websocket->closed) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const bool fragment = !line.empty() && line[0] == '~';
        websocket->receiving = false;
        // the message arrives in a buffer of the session's own
        auto* buffer = static_cast<char*>(session->WebsocketRecvBuffer(line.size()));
        if (!line.empty()) std::memcpy(buffer, line.data(), line.size());
        session->WebsocketRecvResult(websocket, buffer, line.size(), true, fragment);
    }
    // an own origin, or none, is read; a foreign one is closed before anything is read
    const bool own = origin == "-" || signaling->KeysOrigins().Own(origin.c_str());
    if (own == websocket->closed) __builtin_trap();
    session->WebsocketCloseComplete(websocket, 0);
    session.reset();

    // the instance stops; calls send their release and close their media
    signaling->Stop();
    if (SignalingCall::Alive()) __builtin_trap(); // a call outlived its signaling object
    return 0;
}
