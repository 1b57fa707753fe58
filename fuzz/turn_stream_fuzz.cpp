// What a TURN TCP path reads from its server or proxy: the first byte chooses whether a proxy's
// answer comes first and how the rest is cut into reads. Every frame handed on is one whole frame
// by its own length, and no more bytes come out than went in. The same bytes then reach a TURN TCP
// path through its socket's receives: connected (to the server, or to a proxy chosen from a list
// for a server of a TURN text, whose tunnel is asked for), fed in those reads, and shut down; the
// input's last byte chooses the family, the proxy and whether the client stops at the first frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/core/debug.h"
#include "client/media/turn.h"
#include "client/media/turn_tcp.h"
#include "client/service/httpproxy.h"
#include "fuzz/quiet_trace.h"
#include "tests/support/fake_socket.h"

namespace {

// The client of the path: checks every frame, and may shut the path down on a frame (the low bit
// of the input's first byte after the chunk choice).
class Client : public TurnTcpPathUser {
public:
    explicit Client(bool stopOnFrame) : stopOnFrame(stopOnFrame) {}
    void TurnTcpConnected(TurnTcpPath*) override { connected = true; }
    void TurnTcpOpen(TurnTcpPath* path) override {
        if (!connected || path->TunnelPending()) std::abort();
        open = true;
    }
    void TurnTcpFrame(TurnTcpPath* path, const uint8_t* f, size_t length) override {
        if (!open || Turn::frameLength(f, length) != length) std::abort();
        out += length;
        if (stopOnFrame) path->Shutdown();
    }
    void TurnTcpClosed(TurnTcpPath*) override { closed = true; }

    bool stopOnFrame;
    bool connected = false, open = false, closed = false;
    size_t out = 0;
};

// Makes the path's socket, which the path owns and deletes; the target drives it through `last`.
class SocketMaker : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux*, USocket* user, IInstanceLog*, bool, ISocketContext*) override {
        auto socket = std::make_unique<FakeSocket>();
        socket->user = user;
        last = socket.get();
        return socket.release();
    }
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override {
        return CreateSocket(iomux, user, log, false, nullptr);
    }
    FakeSocket* last = nullptr;
};

// The proxies a tunnel may take: only HTTP and HTTPS ones of the channel's family carry it.
class Proxies {
public:
    Proxies() {
        for (const auto& [host, type] : {std::pair{"ftp.example.net", HTTP_PROXY_TYPE_FTP},
                                         {"192.0.2.80", HTTP_PROXY_TYPE_SOCKS},
                                         {"2001:db8::80", HTTP_PROXY_TYPE_HTTP},
                                         {"192.0.2.81", HTTP_PROXY_TYPE_HTTP},
                                         {"proxy.example.net", HTTP_PROXY_TYPE_HTTPS}})
            list.push_back(new HTTPProxy(host, 3128, type, nullptr, nullptr));
    }
    ~Proxies() { ClearHttpProxies(&list); }
    istd::list<HTTPProxy> list;
};

void ThroughPath(const uint8_t* data, size_t size, bool tunnel, size_t chunk, uint8_t choice) {
    static Proxies proxies;
    TracingLog log("turn");
    Client client(choice & 1);
    SocketMaker tcp;
    const bool ipv6 = choice & 2;
    TurnTcpPath path(nullptr, &tcp, &log, &client, ipv6);
    FakeSocket& socket = *tcp.last;
    if (tunnel) {
        // the server of a TURN text, through the proxies that can carry it, one after another
        const TurnServers servers =
            TurnServers::parse("[2001:db8::3]:5349?transport=tcp, turn.example.net:443?tcp", choice & 4);
        const HTTPProxy* proxy = nullptr;
        for (unsigned skip = (choice >> 3) & 3; (proxy = turnNextProxy(&proxies.list, proxy, ipv6)) && skip; skip--) {
        }
        const std::string at = proxy ? std::string(proxy->host) + ":3128" : "192.0.2.80:3128";
        path.Connect(at, servers.server.host, servers.server.port);
        if (turnConnectRequest(servers.server.host, servers.server.port).empty()) std::abort();
    } else {
        path.Connect("192.0.2.3:3478");
    }
    socket.user->SocketConnectComplete(&socket);
    size_t in = 0;
    while (in < size && !path.IsClosed()) {
        const size_t n = std::min(chunk, size - in);
        const size_t used = socket.Deliver(data + in, n);
        if (used == 0) break; // no receive asked for
        in += used;
    }
    if (client.out > in) std::abort();
    // the server closes, or the path was shut down: the socket's last word
    if (!path.IsClosed() && socket.recvBuffer) {
        uint8_t* buffer = socket.recvBuffer;
        socket.recvBuffer = nullptr;
        socket.user->SocketRecvResult(&socket, buffer, 0);
    }
    path.Send(data, std::min<size_t>(size, 64));
    path.Shutdown();
    socket.FinishShutdown();
    if (!path.IsGone() || !client.closed) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool tunnel = data[0] & 1;
    size_t chunk = 1 + (data[0] >> 1) * 97u;
    data++;
    size--;
    TurnStream stream(tunnel);
    size_t out = 0;
    TurnStream::Frame frame = [&out](const uint8_t* f, size_t length) {
        if (Turn::frameLength(f, length) != length) std::abort();
        out += length;
        return true;
    };
    size_t in = 0;
    while (in < size) {
        size_t n = std::min({chunk, size - in, stream.SpaceLeft()});
        std::memcpy(stream.Space(), data + in, n);
        in += n;
        TurnStream::Result r = stream.Received(n, frame);
        if (r == TurnStream::Opened) r = stream.Received(0, frame);
        if (r == TurnStream::Closed) break;
    }
    if (out > in) std::abort();
    QuietTrace quiet;
    ThroughPath(data, size, tunnel, chunk, size ? data[size - 1] : 0);
    return 0;
}
