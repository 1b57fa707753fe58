// Drives the webserver's two kinds of outside input at once: the bytes of an HTTP client and the
// frames of a plug-in, in records whose order and sizes the input chooses, over in-memory sockets
// on the real event loop. At the end the loop shuts the webserver down, which must close everything.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/webserver/webserver.h"
#include "client/webserver/webserver_internal.h"

namespace {

// A connected stream socket fed from the input; answers on the loop as a real one does.
class MemorySocket : public ISocket, public UIoExec {
public:
    MemorySocket(IIoMux* iomux, USocket* user, bool* alive) : iomux(iomux), user(user), alive(alive) { *alive = true; }
    ~MemorySocket() override {
        *alive = false;
        iomux->CancelExec(this);
    }

    void Connect(const char*, const char*) override {}
    void Bind(const char*, uint16_t) override {}
    void Listen() override {}
    void Accept(USocket*) override {}
    void Shutdown() override {
        if (shutdown) return;
        shutdown = true;
        iomux->SetExec(this, nullptr);
    }
    void Send(const void*, size_t) override {
        if (shutdown) return;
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
    void GetRemoteAddress(char* buffer, uint32_t size, uint16_t* port) override {
        std::snprintf(buffer, size, "127.0.0.1");
        *port = 4711;
    }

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
            user->SocketShutdown(this, SSR_NORMAL); // the user deletes this socket
            return;
        }
        while (sendResults > 0 && !shutdown) {
            sendResults--;
            user->SocketSendResult(this);
            return; // one callback per turn; the rest follows from the reposts
        }
        if (recvBuffer && !input.empty()) {
            size_t n = recvPartial ? std::min(recvLength, input.size()) : (input.size() >= recvLength ? recvLength : 0);
            if (n == 0) return;
            uint8_t* b = recvBuffer;
            recvBuffer = nullptr;
            std::copy(input.begin(), input.begin() + static_cast<long>(n), b);
            input.erase(input.begin(), input.begin() + static_cast<long>(n));
            if (!input.empty() || sendResults) iomux->SetExec(this, nullptr);
            user->SocketRecvResult(this, b, n);
        } else if (sendResults) {
            iomux->SetExec(this, nullptr);
        }
    }

    IIoMux* iomux;
    USocket* user;
    bool* alive;
    std::deque<uint8_t> input;
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    bool recvPartial = false;
    int sendResults = 0;
    bool shutdown = false;
};

struct NoProvider : public ISocketProvider {
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux*, USocket*, IInstanceLog*, bool, ISocketContext*) override { return nullptr; }
    ISocket* AllocateSocket(IIoMux*, USocket*, IInstanceLog*) override { return nullptr; }
};

// Feeds one record per loop turn, then shuts the loop down.
class Feeder : public UIoExec {
public:
    void IoExec(void*) override {
        if (offset + 3 > size) {
            iomux->Shutdown();
            return;
        }
        uint8_t target = data[offset];
        size_t n = std::min<size_t>(size_t(data[offset + 1]) << 8 | data[offset + 2], size - offset - 3);
        const uint8_t* piece = data + offset + 3;
        offset += 3 + n;
        if (target & 1) {
            if (pluginAlive) plugin->Feed(piece, n);
        } else if (httpAlive) {
            http->Feed(piece, n);
        }
        iomux->SetExec(this, nullptr);
    }
    IIoMux* iomux = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    MemorySocket* plugin = nullptr;
    MemorySocket* http = nullptr;
    bool pluginAlive = false, httpAlive = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    NoProvider none;
    AppServiceArgs args;
    args.defaultPath = "/start";
    auto server = std::make_unique<Webserver>(iomux.get(), &none, &none, &none, &args);

    // A plug-in that registered "/p" and "/q" as its own: the input plays its further frames.
    HTTPDataSource* ds = server->NewDataSource();
    Feeder feeder;
    feeder.iomux = iomux.get();
    feeder.data = data;
    feeder.size = size;
    auto* pluginSocket = new MemorySocket(iomux.get(), ds, &feeder.pluginAlive);
    ds->SocketAcceptComplete(pluginSocket);
    static const uint8_t registrations[] = {
        0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, '/',  'p',  0,
        0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0,    0,    0,
        6,    7,    0,    3,    '/',  'p',  0,    0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x03, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x0A, 0,    0,    0,    6,    7,    0,    3,    '/',  'q',  0,
    };
    pluginSocket->Feed(registrations, sizeof(registrations));
    auto* connection = new HTTPConnection(server.get(), server.get(), server->NextConnectionId(), false, false, true);
    auto* httpSocket = new MemorySocket(iomux.get(), connection, &feeder.httpAlive);
    connection->SocketAcceptComplete(httpSocket);
    feeder.plugin = pluginSocket;
    feeder.http = httpSocket;
    iomux->SetExec(&feeder, nullptr);
    iomux->Run();
    iomux->CancelExec(&feeder);
    server.reset();
    return 0;
}
