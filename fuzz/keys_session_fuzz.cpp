// What the key pad's "/keys" session makes of its websocket's input, and what the keys then do
// with the calls. The first line is the opening request's "Origin" field ("-": none); every further
// line is one text message of the websocket (a line starting with "~" a fragment of one). The
// registration (without PBX connection) holds a connected call and a held one, so that keys answer,
// hold, retrieve, transfer, dial and end; at the end the session closes and the signaling object
// stops, and no call may outlive it. The session serves only the user's own processes, so the
// websocket's far end is a real loopback connection of this process to a listener that stands for
// the webserver's port (an Origin naming port 10008 names that port).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/audio/silent_audio.h"
#include "client/signaling/keys_session.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"

namespace {

// A connection of this process from a loopback port to a listening one, made once.
struct OwnConnection {
    OwnConnection() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(at);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            __builtin_trap();
        serverPort = ntohs(at.sin_port);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) __builtin_trap();
        length = sizeof(at);
        if (::getsockname(client, reinterpret_cast<sockaddr*>(&at), &length) != 0) __builtin_trap();
        clientPort = ntohs(at.sin_port);
        accepted = ::accept(listener, nullptr, nullptr);
    }
    int listener = -1, client = -1, accepted = -1;
    uint16_t serverPort = 0, clientPort = 0;
};

OwnConnection& own_connection() {
    static OwnConnection connection;
    return connection;
}

// The accepted websocket as the session sees it: the Origin field, receives and the close.
class FakeWebsocket : public IWebsocket {
public:
    explicit FakeWebsocket(std::string origin) : origin(std::move(origin)) {}
    uint32_t GetConnectionId() override { return 1; }
    const char* GetHost() override {
        host = "127.0.0.1:" + std::to_string(own_connection().serverPort);
        return host.c_str();
    }
    const char* GetResourceName() override { return "/keys"; }
    const char* GetRequestHeaderField(const char* name) override {
        return !strcasecmp(name, "origin") && origin != "-" ? origin.c_str() : nullptr;
    }
    const char* GetRemoteAddress() override { return "127.0.0.1"; }
    uint16_t GetRemotePort() override { return own_connection().clientPort; }
    bool IsSysClient() override { return false; }
    bool IsLocalConnection() override { return true; }
    bool IsEncryptedConnection() override { return false; }
    void Send(const void*, size_t, bool) override {}
    void Recv(void*, size_t) override { receiving = true; }
    void Close() override { closed = true; }

    std::string origin;
    std::string host;
    bool receiving = false;
    bool closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    SilentAudioIo audio(iomux.get());
    MediaParameters parameters;
    AppServiceStartArgs args;
    args.httpPort = own_connection().serverPort;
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
    if (size_t port = origin.find(":10008"); port != std::string::npos)
        origin.replace(port + 1, 5, std::to_string(own_connection().serverPort));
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
