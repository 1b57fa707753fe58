// Feeds any bytes as what a websocket server (or the proxy in front of it) answers an outgoing
// websocket: the proxy's reply to the tunnel request, the handshake response with its redirects, and
// the server's frames, over a socket on the real event loop. The first byte chooses how the user
// receives and answers and whether each handshake is answered properly here (so the frames behind it
// are read); a proxy setting may come from the input as well. The rest is records of a 16-bit
// big-endian length and that many bytes, one handed to the socket per loop turn.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/core/base64.h"
#include "client/core/debug.h"
#include "client/core/hash.h"
#include "client/core/iomux.h"
#include "client/service/websocketclient.h"

namespace {

enum Mode : uint8_t {
    ANSWER_HANDSHAKES = 1, // each handshake request gets a valid 101 before the input's bytes
    BUFFERS_ON_DEMAND = 2,
    SMALL_BUFFER = 4,
    ECHO = 8,
    PING = 16,
    PROXY_FROM_INPUT = 32,
    CLOSE_AFTER_FIRST = 64,
};

// The server's end, fed from the input; reports on the loop as a real socket does.
class LoopSocket : public ISocket, public UIoExec {
public:
    LoopSocket(IIoMux* iomux, USocket* user, LoopSocket** current) : iomux(iomux), user(user), current(current) {
        *current = this;
    }
    ~LoopSocket() override {
        if (*current == this) *current = nullptr;
        iomux->CancelExec(this);
    }

    void Connect(const char*, const char*) override {
        connecting = true;
        iomux->SetExec(this, nullptr);
    }
    void Bind(const char*, uint16_t) override {}
    void Listen() override {}
    void Accept(USocket*) override {}
    void Shutdown() override {
        shutdown = true;
        iomux->SetExec(this, nullptr);
    }
    void Send(const void* data, size_t length) override {
        if (shutdown) return;
        sent.append(static_cast<const char*>(data), length);
        sendResults++;
        iomux->SetExec(this, nullptr);
    }
    void Recv(void* buffer, size_t length, bool partial) override {
        if (recvBuffer) std::abort(); // one receive at a time, as the stream sockets assert
        recvBuffer = static_cast<uint8_t*>(buffer);
        recvLength = length;
        recvPartial = partial;
        iomux->SetExec(this, nullptr);
    }

    void ReplaceUser(USocket* u, bool*, const char**, const char**) override { user = u; }

    void Feed(const uint8_t* data, size_t length) {
        input.insert(input.end(), data, data + length);
        iomux->SetExec(this, nullptr);
    }

    void IoExec(void*) override {
        if (shutdown) {
            if (recvBuffer) {
                void* b = recvBuffer;
                recvBuffer = nullptr;
                user->SocketRecvCanceled(this, b);
            }
            user->SocketShutdown(this, SSR_NORMAL); // the client deletes this socket
            return;
        }
        if (connecting) {
            connecting = false;
            iomux->SetExec(this, nullptr);
            user->SocketConnectComplete(this);
            return;
        }
        if (sendResults > 0) {
            sendResults--;
            iomux->SetExec(this, nullptr);
            user->SocketSendResult(this);
            return;
        }
        if (recvBuffer && !input.empty()) {
            size_t n = recvPartial ? std::min(recvLength, input.size()) : (input.size() >= recvLength ? recvLength : 0);
            if (n == 0) return;
            uint8_t* b = recvBuffer;
            recvBuffer = nullptr;
            std::copy(input.begin(), input.begin() + static_cast<long>(n), b);
            input.erase(input.begin(), input.begin() + static_cast<long>(n));
            if (!input.empty()) iomux->SetExec(this, nullptr);
            user->SocketRecvResult(this, b, n);
        }
    }

    IIoMux* iomux;
    USocket* user;
    LoopSocket** current;
    std::string sent;
    std::deque<uint8_t> input;
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    bool recvPartial = false;
    int sendResults = 0;
    bool connecting = false;
    bool shutdown = false;
};

class LoopProvider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog*, bool, ISocketContext*) override {
        return new LoopSocket(iomux, user, &current);
    }
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override {
        return CreateSocket(iomux, user, log, false, nullptr);
    }
    LoopSocket* current = nullptr;
};

// The answer a server gives to the handshake request in text, or empty when it holds none.
std::string ValidAnswer(const std::string& text) {
    static const char field[] = "Sec-WebSocket-Key: ";
    size_t at = text.find(field);
    if (at == std::string::npos) return std::string();
    at += sizeof(field) - 1;
    const std::string key = text.substr(at, text.find("\r\n", at) - at);
    static const char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    hash sha1;
    sha1.init(HASH_SHA1);
    sha1.update(key.data(), key.size());
    sha1.update(guid, std::strlen(guid));
    uint8_t digest[20];
    sha1.final(digest);
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           base64_encode(digest, sizeof(digest)) + "\r\n\r\n";
}

class FuzzUser : public UWebsocketClient {
public:
    FuzzUser(uint8_t mode, IIoMux* iomux) : mode(mode), iomux(iomux), buffer(mode & SMALL_BUFFER ? 100 : 65536) {}
    void WebsocketConnectComplete(IWebsocketClient* c) override { Receive(c); }
    void WebsocketCloseComplete(IWebsocketClient*, int) override {
        closed = true;
        iomux->Shutdown();
    }
    void WebsocketSendResult(IWebsocketClient*) override {}
    void WebsocketRecvResult(IWebsocketClient* c, void* data, size_t length, bool text, bool) override {
        if (length && !data) std::abort();
        if (data && (data < buffer.data() || static_cast<char*>(data) + length > buffer.data() + buffer.size()) &&
            (data < onDemand.data() || static_cast<char*>(data) + length > onDemand.data() + onDemand.size()))
            std::abort();
        if (mode & ECHO) c->Send(data, length, text);
        if (mode & PING) c->Ping();
        if (mode & CLOSE_AFTER_FIRST) {
            c->Close();
            return;
        }
        Receive(c);
    }
    void* WebsocketRecvBuffer(IWebsocketClient*, size_t length) override {
        onDemand.resize(length);
        return onDemand.data();
    }
    void WebsocketRecvCanceled(IWebsocketClient*, void*) override {}

    void Receive(IWebsocketClient* c) {
        if (mode & BUFFERS_ON_DEMAND)
            c->Recv(nullptr, 0);
        else
            c->Recv(buffer.data(), buffer.size());
    }

    uint8_t mode;
    IIoMux* iomux;
    std::vector<char> buffer;
    std::vector<char> onDemand;
    bool closed = false;
};

// Feeds one record per loop turn (a valid handshake answer first where one is due), then ends the loop.
class Feeder : public UIoExec {
public:
    void IoExec(void*) override {
        LoopSocket* socket = provider->current;
        if (socket && (mode & ANSWER_HANDSHAKES) && socket != answered) {
            const std::string answer = ValidAnswer(socket->sent);
            if (!answer.empty()) {
                answered = socket;
                socket->Feed(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
            }
        }
        if (offset + 2 > size || ++turns > 1000) {
            iomux->Shutdown();
            return;
        }
        size_t n = std::min<size_t>(size_t(data[offset]) << 8 | data[offset + 1], size - offset - 2);
        if (socket) socket->Feed(data + offset + 2, n);
        offset += 2 + n;
        iomux->SetExec(this, nullptr);
    }
    IIoMux* iomux = nullptr;
    LoopProvider* provider = nullptr;
    uint8_t mode = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    int turns = 0;
    LoopSocket* answered = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    // No proxy settings of the machine or the user's data folder take part.
    static const bool clean = [] {
        for (const char* key : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "auto_proxy", "HTTP_PROXY",
                                "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "AUTO_PROXY"})
            unsetenv(key);
        return setenv("TABULO_DATA_DIR", "/nonexistent/tabulo-fuzz", 1) == 0;
    }();
    (void)clean;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    size_t offset = 1;
    std::string proxy;
    if (mode & PROXY_FROM_INPUT) {
        if (size < 2) return 0;
        size_t n = std::min<size_t>(data[1], size - 2);
        proxy.assign(reinterpret_cast<const char*>(data + 2), n);
        offset = 2 + n;
        if (proxy.find('\0') != std::string::npos) return 0;
        setenv("http_proxy", proxy.c_str(), 1);
    }

    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    LoopProvider provider;
    FuzzUser user(mode, iomux.get());
    std::unique_ptr<IWebsocketClient> client(
        IWebsocketClient::Create(iomux.get(), &user, &provider, nullptr, nullptr, nullptr, 0));
    client->Connect("ws://192.0.2.7:8080/app/ws?x=1");
    Feeder feeder;
    feeder.iomux = iomux.get();
    feeder.provider = &provider;
    feeder.mode = mode;
    feeder.data = data;
    feeder.size = size;
    feeder.offset = offset;
    iomux->SetExec(&feeder, nullptr);
    iomux->Run();
    iomux->CancelExec(&feeder);
    client.reset();
    if (mode & PROXY_FROM_INPUT) unsetenv("http_proxy");
    return 0;
}
