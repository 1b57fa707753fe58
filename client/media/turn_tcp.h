#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/core/istd_list.h"
#include "client/service/socket.h"

class HTTPProxy;
class IIoMux;
class IInstanceLog;
class TurnTcpPath;

// One server entry of a channel's TURN text: "host[:port][?params]", an IPv6 address in brackets;
// "tcp" among the parameters carries the server over TCP. Port 0 leaves the server unused.
struct TurnServerEntry {
    std::string host;
    uint16_t port = 0;
    bool tcp = false;

    bool operator==(const TurnServerEntry& o) const { return host == o.host && port == o.port && tcp == o.tcp; }
};

// The servers of a TURN text: one or two entries separated by the first comma, port 3478 when
// none or 0 is given. The alternate is the second entry; with a single entry it is the first
// again (the caller drops it as a duplicate). preferAlternate swaps two entries.
struct TurnServers {
    TurnServerEntry server, alternate;
    bool second = false; // the text named a second server

    static TurnServers parse(const char* text, bool preferAlternate);
};

// The next proxy of the list after `previous` (null: from the start) that can carry a tunnel to a
// TURN server: HTTP or HTTPS, and of the channel's family when its host is a literal address.
const HTTPProxy* turnNextProxy(const istd::list<HTTPProxy>* proxies, const HTTPProxy* previous, bool ipv6);

// The CONNECT request of a tunnel to the TURN server at host:port.
std::string turnConnectRequest(const std::string& host, uint16_t port);

class TurnTcpPathUser {
public:
    // The TCP connection stands (to the server, or to the proxy whose tunnel is being asked for).
    virtual void TurnTcpConnected(TurnTcpPath* path) = 0;
    // The path reaches the server: the client may send.
    virtual void TurnTcpOpen(TurnTcpPath* path) = 0;
    // One frame from the server: a STUN message or a ChannelData frame with its padding.
    virtual void TurnTcpFrame(TurnTcpPath* path, const uint8_t* frame, size_t length) = 0;
    // The connection is gone (refused, closed, a proxy's refusal, a frame that does not fit); the
    // path may be deleted now.
    virtual void TurnTcpClosed(TurnTcpPath* path) = 0;

protected:
    ~TurnTcpPathUser() = default;
};

// The TCP connection of a TURN client to its server, directly or through an HTTP proxy's CONNECT
// tunnel: the stream cut into frames in a buffer of 8192 bytes. Event-loop thread only.
class TurnTcpPath : public USocket {
public:
    static constexpr size_t BUFFER_SIZE = 8192;

    TurnTcpPath(IIoMux* iomux, ISocketProvider* tcp, IInstanceLog* log, TurnTcpPathUser* user, bool ipv6);
    ~TurnTcpPath();
    TurnTcpPath(const TurnTcpPath&) = delete;
    TurnTcpPath& operator=(const TurnTcpPath&) = delete;

    // "a.b.c.d:port" or "[v6]:port" of the server, or of the proxy when a tunnel target is given:
    // then the tunnel to tunnelHost:tunnelPort is asked for first.
    void Connect(const std::string& address, const std::string& tunnelHost = "", uint16_t tunnelPort = 0);
    void Send(const uint8_t* data, size_t length);
    void Shutdown();
    bool IsOpen() const { return open; }
    bool TunnelPending() const { return tunnelPending; }

    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    void ReadMore();
    bool ProxyAnswer();
    bool Frames();

    IInstanceLog* log;
    TurnTcpPathUser* user;
    std::unique_ptr<ISocket> socket;
    std::unique_ptr<uint8_t[]> buffer;
    size_t fill = 0;
    std::string tunnelHost;
    uint16_t tunnelPort = 0;
    bool tunnelPending = false;
    bool open = false;
    bool closing = false;
};
