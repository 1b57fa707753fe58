#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/core/ipaddr.h"
#include "client/media/turn.h"
#include "client/media/turn_tcp.h"
#include "client/service/dns.h"
#include "client/service/httpproxy.h"

class IIoMux;
class IInstanceLog;
class ISocketProvider;
class MediaChannelTimers;

constexpr int TURN_COMPONENT_RTP = 0;
constexpr int TURN_COMPONENT_RTCP = 1;
// turnFailed codes reach the call with this added.
constexpr uint32_t MEDIA_CODE_TURN = 0x51000;

// What a channel gives its TURN side.
class ChannelTurnOwner {
public:
    // A datagram to a TURN server through the component's UDP socket.
    virtual void ChannelTurnSendTo(int component, const uint8_t* data, size_t length, const IPaddr& address,
                                   uint16_t port) = 0;
    // Relayed gathering ended: with the relayed address and ports (RTCP 0 without RTCP client), or
    // found false without a relayed candidate.
    virtual void ChannelTurnGathered(bool found, const IPaddr& relayed, uint16_t rtpPort, uint16_t rtcpPort) = 0;
    // An event for the call (type 5): a client's failure as code | 0x51000 with its text and source
    // "TURN-RTP" or "TURN-RTCP"; a server name without address as 0x50007 with source "RTP".
    virtual void ChannelTurnEvent(uint32_t code, const std::string& text, const char* source) = 0;
    // A frame from a server over TCP that is no TURN response (ChannelData): it goes through the
    // channel's receive path like a datagram from the server.
    virtual void ChannelTurnStream(int component, uint8_t* frame, size_t length, const IPaddr& server,
                                   uint16_t port) = 0;
    // The last pending lookup was answered, or after Release a TCP path went: Settled() may have
    // become true. Called from inside a resolver's or a socket's callback: the owner must not
    // delete the TURN side before it returned.
    virtual void ChannelTurnSettled() = 0;

protected:
    ~ChannelTurnOwner() = default;
};

// The process's choice between the two servers of a TURN text (event-loop thread): whether the
// last text parsed named a second server, and whether the next channel tries that one first (set by
// a session that got no relayed candidate, so a dead first server is not tried first on every call).
struct TurnServerChoice {
    static bool alternatePresent;
    static bool preferAlternate;
};

struct ChannelTurnSettings {
    IIoMux* iomux = nullptr;
    ISocketProvider* tcp = nullptr;
    IInstanceLog* log = nullptr;
    std::string text; // the TURN text: "host[:port][?tcp][,host2...]"
    bool preferAlternate = false;
    std::string user, password;
    bool stunSlow = false;
    bool rtcpComponent = true; // audio and video outside RTP over TCP
    bool ipv6 = false;
};

// The TURN side of a media channel: an RTP and an RTCP client, the first server and the alternate
// (over UDP both get every message until one answers; over TCP the first connection wins), the
// RTCP allocation next to the RTP one through the reservation token, the server lookups, the TCP
// paths (through a CONNECT tunnel of the system's HTTP proxy when one is set), ChannelData in and
// out, and the release. Event-loop thread only. Delete it only once Resolving() is false (a
// resolver goes only when every lookup was answered) and its TCP paths have closed.
class ChannelTurn : public TurnUser, public TurnTcpPathUser {
public:
    ChannelTurn(const ChannelTurnSettings& settings, MediaChannelTimers& timers, ChannelTurnOwner* owner);
    ~ChannelTurn();
    ChannelTurn(const ChannelTurn&) = delete;
    ChannelTurn& operator=(const ChannelTurn&) = delete;

    // A server is configured.
    bool Used() const { return server.port != 0; }
    // Looks the servers up (an address is taken as it is).
    void Resolve();
    bool Resolving() const { return sides[0].pending || sides[1].pending; }
    // No lookup pending and every TCP path gone: it may be deleted now.
    bool Settled() const;
    // Starts the RTP allocation (and after it the RTCP one), once the lookups have ended.
    void Start();
    // A datagram the component's UDP socket received: true when it was TURN's (a response, or
    // ChannelData, which is unwrapped in place: *data and *length then hold the payload and the
    // peer replaces the source).
    bool Received(int component, uint8_t** data, size_t* length, IPaddr* source, uint16_t* port);
    // Out through the relay.
    void Send(int component, const uint8_t* data, size_t length, const IPaddr& peer, uint16_t port);
    // A channel to a remote candidate on both clients (RTCP only with a port).
    void Bind(const IPaddr& peer, uint16_t rtpPort, uint16_t rtcpPort);
    void ResetPeers();
    // Disconnect: release both allocations, stop both timers, end the TCP paths.
    void Release();
    // The relayed gathering ends now with what is allocated: both clients stop repeating.
    void Abandon();

    Turn& Client(int component) { return component == TURN_COMPONENT_RTCP ? rtcp : rtp; }
    const Turn& Client(int component) const { return component == TURN_COMPONENT_RTCP ? rtcp : rtp; }
    const TurnServerEntry& Server() const { return server; }
    const IPaddr& ServerAddress() const { return serverAddr; }
    bool AlternatePending() const { return alternate.port != 0; }

    // TurnUser
    void TurnSend(void* context, const uint8_t* message, size_t length) override;
    void TurnTimerStart(void* context, unsigned ms) override;
    void TurnTimerStop(void* context) override;
    void TurnAllocated(void* context) override;
    void TurnReleased(void* context) override;
    void turnFailed(void* context, unsigned code, const char* text) override;

    // TurnTcpPathUser
    void TurnTcpConnected(TurnTcpPath* path) override;
    void TurnTcpOpen(TurnTcpPath* path) override;
    void TurnTcpFrame(TurnTcpPath* path, const uint8_t* frame, size_t length) override;
    void TurnTcpClosed(TurnTcpPath* path) override;

private:
    // What one server (0 the first, 1 the alternate) went through to be reached.
    struct Side : UDns, UHTTPProxyLookup {
        ChannelTurn* owner = nullptr;
        int index = 0;
        bool pending = false; // a name or the proxies being looked up
        // the proxy: tried once the server runs over TCP; the tunnel leads to the configured server
        bool proxyTried = false, proxyChosen = false, tunnel = false;
        std::string tunnelHost;
        uint16_t tunnelPort = 0;
        std::unique_ptr<HTTPProxyLookup> proxyLookup;
        std::unique_ptr<istd::list<HTTPProxy>, void (*)(istd::list<HTTPProxy>*)> proxies{nullptr, nullptr};
        const HTTPProxy* proxy = nullptr;
        // the server's own address while its proxies are looked up
        std::optional<std::string> serverAddress;
        bool serverIPv6 = false;
        void DnsGetHostByNameResult(const char* addr, bool isIPv6) override { owner->Looked(*this, addr, isIPv6); }
        void HTTPProxyLookupResult(istd::list<HTTPProxy>* list) override { owner->ProxiesLooked(*this, list); }
    };

    bool IsRtp(void* context) const { return context == &rtp; }
    TurnServerEntry& Entry(const Side& side) { return side.index ? alternate : server; }
    void Lookup(Side& side, const std::string& host, uint16_t port, int32_t flags);
    void Looked(Side& side, const char* addr, bool isIPv6);
    void ProxiesLooked(Side& side, istd::list<HTTPProxy>* list);
    // The server's (or its proxy's) address is known, or none was found.
    void Reached(Side& side, const char* addr, bool isIPv6);
    uint32_t RtpFlags() const { return TURN_FLAGS_RTP | (stunSlow ? TURN_FLAG_STUN_SLOW : 0); }
    uint32_t RtcpFlags() const { return TURN_FLAGS_RTCP | (stunSlow ? TURN_FLAG_STUN_SLOW : 0); }
    std::unique_ptr<TurnTcpPath> NewPath(int side);
    void UseAlternate();
    void DropAlternate();
    void Gathered();
    // A frame or datagram from a server; true when TURN took it.
    bool FromServer(int component, const uint8_t* data, size_t length, const IPaddr& source, uint16_t port);

    IIoMux* iomux;
    ISocketProvider* tcp;
    IInstanceLog* log;
    MediaChannelTimers& timers;
    ChannelTurnOwner* owner;
    bool stunSlow, rtcpComponent, ipv6;
    TurnServerEntry server, alternate;
    IPaddr serverAddr, alternateAddr;
    Side sides[2];
    std::unique_ptr<IDns> dns;
    bool looked = false, startWanted = false;
    Turn rtp, rtcp;
    std::unique_ptr<TurnTcpPath> rtpPath, alternatePath, rtcpPath;
    bool gatheredReported = false;
    bool releasing = false;
};
