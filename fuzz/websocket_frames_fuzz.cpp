// Feeds any bytes as the frames a peer sends to a server-mode websocket, through a socket the
// target drives: the user receives with its own buffer, with buffers on demand or with a small
// one, and answers with sends and pings, as the first byte chooses.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "client/core/debug.h"
#include "client/service/websocketclient.h"
#include "tests/support/fake_socket.h"

namespace {

class FuzzUser : public UWebsocketClient {
public:
    explicit FuzzUser(uint8_t mode) : mode(mode), buffer(mode & 2 ? 100 : 65536) {}
    void WebsocketConnectComplete(IWebsocketClient* c) override { Receive(c); }
    void WebsocketCloseComplete(IWebsocketClient*, int) override { closed = true; }
    void WebsocketSendResult(IWebsocketClient*) override {}
    void WebsocketRecvResult(IWebsocketClient* c, void* data, size_t length, bool, bool) override {
        if (length && !data) std::abort();
        if (data && (data < buffer.data() || static_cast<char*>(data) + length > buffer.data() + buffer.size()) &&
            (data < onDemand.data() || static_cast<char*>(data) + length > onDemand.data() + onDemand.size()))
            std::abort();
        if (mode & 4) c->Send(data, length, mode & 8);
        if (mode & 16) c->Ping();
        Receive(c);
    }
    void* WebsocketRecvBuffer(IWebsocketClient*, size_t length) override {
        onDemand.resize(length);
        return onDemand.data();
    }
    void WebsocketRecvCanceled(IWebsocketClient*, void*) override {}

    void Receive(IWebsocketClient* c) {
        if (mode & 1)
            c->Recv(nullptr, 0);
        else
            c->Recv(buffer.data(), buffer.size());
    }

    uint8_t mode;
    std::vector<char> buffer;
    std::vector<char> onDemand;
    bool closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    if (size < 1) return 0;
    FuzzUser user(data[0]);
    FakeSocketProvider provider;
    std::unique_ptr<IWebsocketClient> client(
        IWebsocketClient::Create(nullptr, &user, &provider, nullptr, nullptr, nullptr, 0));
    client->Connect(WEBSOCKET_SERVER_MODE_URI);
    provider.socket.Deliver(data + 1, size - 1);
    provider.socket.AnswerSends();
    if (!provider.socket.shutdownRequested) client->Cancel();
    provider.socket.FinishShutdown();
    if (!user.closed) std::abort();
    return 0;
}
