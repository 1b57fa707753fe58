#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// What a TURN TCP path receives, in a buffer of 8192 bytes: first the proxy's answer when a tunnel
// is asked for, then frames. Whatever cannot fit the buffer ends the stream.
class TurnStream {
public:
    static constexpr size_t BUFFER_SIZE = 8192;
    enum Result {
        More,   // waiting for more bytes
        Opened, // the proxy opened the tunnel; frames may follow (Received(0, ...))
        Closed, // refused, or beyond the buffer: the connection must end
        Stopped // the frame handler asked to stop
    };
    // Takes a frame; false stops the reading.
    using Frame = std::function<bool(const uint8_t* frame, size_t length)>;

    explicit TurnStream(bool tunnel) : tunnelPending(tunnel), buffer(std::make_unique<uint8_t[]>(BUFFER_SIZE)) {}

    // Where the next read goes, and how much fits.
    uint8_t* Space() { return buffer.get() + fill; }
    size_t SpaceLeft() const { return BUFFER_SIZE - fill; }
    // n bytes were read into Space().
    Result Received(size_t n, const Frame& frame);
    bool TunnelPending() const { return tunnelPending; }
    // The first line of the proxy's answer, once one was read.
    const std::string& ProxyStatus() const { return proxyStatus; }

private:
    Result Frames(const Frame& frame);

    bool tunnelPending;
    std::unique_ptr<uint8_t[]> buffer;
    size_t fill = 0;
    size_t searched = 0; // bytes of the proxy's answer searched for its end so far
    std::string proxyStatus;
};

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
    // Shut down, or going.
    bool IsClosed() const { return closing; }
    // Its socket reported the shutdown: nothing of it is pending any more.
    bool IsGone() const { return gone; }
    bool TunnelPending() const { return stream && stream->TunnelPending(); }

    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    void ReadMore();
    void Handle(TurnStream::Result result);

    IInstanceLog* log;
    TurnTcpPathUser* user;
    std::unique_ptr<ISocket> socket;
    std::unique_ptr<TurnStream> stream;
    TurnStream::Frame frame;
    std::string tunnelHost;
    uint16_t tunnelPort = 0;
    bool open = false;
    bool closing = false;
    bool gone = false;
};
