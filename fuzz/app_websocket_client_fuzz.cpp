// What an app websocket client makes of the frames its server sends: fragments joined under their
// bound, the login answers, and messages before and after the login. The input is a run of
// frames, each a flag byte (bit 0 text, bit 1 more fragments follow), a 16-bit big-endian length
// and that many bytes; a websocket that stands in for the network hands them over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "client/appplatform/app_websocket_client.h"
#include "client/core/debug.h"
#include "client/core/json.h"

namespace {

class QuietLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

// Takes what the client sends and notes what it asks for; the driver plays the network's side.
class FakeWebsocket : public IWebsocketClient {
public:
    void Connect(const char*) override {}
    void Close() override { closeAsked = true; }
    void Cancel() override {}
    void Send(const void*, size_t, bool) override { sends++; }
    void Recv(void*, size_t) override { receiving = true; }
    void Ping() override {}
    bool closeAsked = false;
    bool receiving = false;
    int sends = 0;
};

class User : public UAppWebsocketClient {
public:
    void AppWebsocketClientConnectComplete(IAppWebsocketClient* c) override { c->MessageComplete(); }
    void AppWebsocketClientMessage(IAppWebsocketClient* c, json_io& msg, uint16_t root, const char* mt,
                                   const char* src) override {
        (void)std::strlen(mt);
        if (src) (void)std::strlen(src);
        (void)msg.get_string(root, "x");
        c->MessageComplete();
    }
    void AppWebsocketClientBinaryMessage(IAppWebsocketClient* c, void*, size_t) override { c->MessageComplete(); }
    void AppWebsocketClientSendResult(IAppWebsocketClient*) override {}
    void AppWebsocketClientClosed(IAppWebsocketClient*) override {}
    void AppWebsocketClientDisconnected(IAppWebsocketClient*) override {}
};

// Its websockets are made while the base is built: the newest one is noted outside the object.
class Client : public AppWebsocketClient {
public:
    Client(IIoMux* iomux, User* user, IInstanceLog* log, FakeWebsocket** current)
        : AppWebsocketClient(iomux, user, log, [current](UWebsocketClient*) {
              *current = new FakeWebsocket; // owned by the client
              return *current;
          }) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    static QuietLog log;
    log.logFlags = LOG_APP_WEBSOCKET; // the traces of bad messages run too
    User user;
    FakeWebsocket* current = nullptr;
    Client client(iomux.get(), &user, &log, &current);
    client.Connect("ws://pbx.invalid/", "pw", "app", "d", "s", "g", "n", false, "u", "o", "{\"a\":1}");
    FakeWebsocket* ws = current;
    client.WebsocketConnectComplete(ws);
    size_t at = 0;
    while (at + 3 <= size && !ws->closeAsked) {
        uint8_t flags = data[at];
        size_t length = (size_t(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        if (!ws->receiving) break; // the client waits for nothing more
        ws->receiving = false;
        void* buffer = length ? client.WebsocketRecvBuffer(ws, length) : nullptr;
        if (length) std::memcpy(buffer, data + at, length);
        at += length;
        client.WebsocketRecvResult(ws, buffer, length, flags & 1, flags & 2);
    }
    // The network's end of the close; the client's websocket goes with it.
    client.Close();
    client.WebsocketCloseComplete(current, 0);
    return 0;
}
