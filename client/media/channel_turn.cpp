#include "client/media/channel_turn.h"

#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/media/byte_order.h"
#include "client/media/media.h"
#include "client/media/media_supervision.h"
#include "client/service/httpproxy.h"

using media_bytes::read16;

namespace {

std::string addressPort(const IPaddr& a, uint16_t port) {
    char text[48];
    IPaddr::to_str(text, sizeof(text), &a, true);
    return std::string(text) + ":" + std::to_string(port);
}

} // namespace

bool TurnServerChoice::alternatePresent = false;
bool TurnServerChoice::preferAlternate = false;

ChannelTurn::ChannelTurn(const ChannelTurnSettings& s, MediaChannelTimers& timers, ChannelTurnOwner* owner)
    : iomux(s.iomux), tcp(s.tcp), log(s.log), timers(timers), owner(owner), stunSlow(s.stunSlow),
      rtcpComponent(s.rtcpComponent), ipv6(s.ipv6), rtp(s.log, this, &rtp), rtcp(s.log, this, &rtcp) {
    // the clients clear the credentials when they are made
    username = s.user;
    password = s.password;
    TurnServers servers = TurnServers::parse(s.text.c_str(), s.preferAlternate);
    // with the second server first, the next session without a relayed candidate goes back
    TurnServerChoice::alternatePresent = servers.second && !s.preferAlternate;
    server = servers.server;
    alternate = servers.alternate;
    // a single entry is no alternate: not looked up a second time, nor reported as server 2
    if (!servers.second) alternate.port = 0;
    for (int i = 0; i < 2; i++) {
        sides[i].owner = this;
        sides[i].index = i;
    }
    timers.Handle(ChannelTimer::TurnRtp, [this] { rtp.TimerOnTimeout(); });
    timers.Handle(ChannelTimer::TurnRtcp, [this] { rtcp.TimerOnTimeout(); });
}

ChannelTurn::~ChannelTurn() {
    timers.Handle(ChannelTimer::TurnRtp, nullptr);
    timers.Handle(ChannelTimer::TurnRtcp, nullptr);
    timers[ChannelTimer::TurnRtp].Cancel();
    timers[ChannelTimer::TurnRtcp].Cancel();
}

std::unique_ptr<TurnTcpPath> ChannelTurn::NewPath(int index) {
    const Side& side = sides[index];
    const TurnServerEntry& entry = index ? alternate : server;
    auto path = std::make_unique<TurnTcpPath>(iomux, tcp, log, this, ipv6);
    path->Connect(addressPort(index ? alternateAddr : serverAddr, entry.port), side.tunnel ? side.tunnelHost : "",
                  side.tunnelPort);
    return path;
}

void ChannelTurn::Resolve() {
    looked = true;
    for (Side& side : sides) {
        TurnServerEntry& e = Entry(side);
        if (e.port && !side.pending) Lookup(side, e.host, e.port, ipv6 ? DNS_FLAG_IPV6_ONLY : DNS_FLAG_IPV4_ONLY);
    }
}

void ChannelTurn::Lookup(Side& side, const std::string& host, uint16_t port, int32_t flags) {
    if (!dns) dns.reset(IDns::Create(iomux));
    side.pending = true;
    ILOG(log, LOG_TURN, "ChannelTurn(%p) %s %s:%d", static_cast<void*>(this), side.index ? "TurnAlt" : "Turn",
         host.c_str(), port);
    dns->GetHostByName(host.c_str(), &side, log, stunSlow ? 3000 : 1000, flags, port);
}

void ChannelTurn::Looked(Side& side, const char* addr, bool isIPv6) {
    TurnServerEntry& e = Entry(side);
    ILOG(log, LOG_TURN, "ChannelTurn(%p) %s %s -> %s", static_cast<void*>(this), side.index ? "TurnAlt" : "Turn",
         e.host.c_str(), addr ? addr : "(none)");
    if (e.tcp && !side.proxyTried) {
        side.proxyTried = true;
        // each server's tunnel leads to that server
        side.tunnelHost = e.host;
        side.tunnelPort = e.port;
        side.serverAddress = addr ? std::optional<std::string>(addr) : std::nullopt;
        side.serverIPv6 = isIPv6;
        if (!side.proxyLookup) side.proxyLookup = std::make_unique<HTTPProxyLookup>(iomux, &side);
        side.proxyLookup->Start(("http://" + e.host).c_str()); // pending until it answers
        return;
    }
    Reached(side, addr, isIPv6);
}

void ChannelTurn::ProxiesLooked(Side& side, istd::list<HTTPProxy>* list) {
    side.proxies = {list, [](istd::list<HTTPProxy>* l) {
                        if (!l) return;
                        ClearHttpProxies(l);
                        delete l;
                    }};
    std::optional<std::string> addr = std::move(side.serverAddress);
    side.serverAddress.reset();
    Reached(side, addr ? addr->c_str() : nullptr, side.serverIPv6);
}

void ChannelTurn::Reached(Side& side, const char* addr, bool isIPv6) {
    side.pending = false;
    TurnServerEntry& e = Entry(side);
    IPaddr found;
    if (addr && isIPv6 == ipv6) found = IPaddr::from_str(addr);
    // over TCP the proxies come first; a proxy whose name has no address gives way to the next
    if (e.tcp && (found.is_zero() || !side.proxyChosen)) {
        side.proxy = turnNextProxy(side.proxies.get(), side.proxy, ipv6);
        if (side.proxy) {
            side.proxyChosen = side.tunnel = true;
            e.host = side.proxy->host;
            e.port = side.proxy->port ? side.proxy->port : 80;
            ILOG(log, LOG_TURN, "ChannelTurn(%p) Turn%d tunnel %s:%d", static_cast<void*>(this), side.index + 1,
                 e.host.c_str(), e.port);
            Lookup(side, e.host, e.port, 0);
            return;
        }
    }
    if (!found.is_zero()) {
        (side.index ? alternateAddr : serverAddr) = found;
    } else {
        e.port = 0;
        if (!ipv6 && !addr)
            owner->ChannelTurnEvent(MEDIA_CODE_DNS,
                                    side.index ? "DNS name of TURN server 2 could not be resolved"
                                               : "DNS name of TURN server 1 could not be resolved",
                                    "RTP");
    }
    if (startWanted && !releasing && !Resolving()) Start();
    if (!Resolving()) owner->ChannelTurnSettled();
}

bool ChannelTurn::Settled() const {
    if (Resolving()) return false;
    for (const auto* path : {&rtpPath, &alternatePath, &rtcpPath})
        if (*path && !(*path)->IsGone()) return false;
    return true;
}

void ChannelTurn::Start() {
    if (!looked) Resolve();
    if (Resolving()) {
        startWanted = true;
        return;
    }
    startWanted = false;
    // one server named twice is one server
    if (alternate.port && server.port && serverAddr == alternateAddr && alternate.port == server.port &&
        alternate.tcp == server.tcp) {
        ILOG(log, LOG_TURN, "ChannelTurn(%p) Discarding TurnAlt %s", static_cast<void*>(this),
             addressPort(alternateAddr, alternate.port).c_str());
        alternate.port = 0;
    }
    // an unusable first server leaves the place to the alternate
    if (!server.port && alternate.port) UseAlternate();
    if (!Used()) {
        Gathered();
        return;
    }
    rtp.server = serverAddr;
    rtp.serverPort = server.port;
    if (alternate.port) {
        rtp.server2 = alternateAddr;
        rtp.server2Port = alternate.port;
    }
    if (server.tcp) rtpPath = NewPath(0);
    if (alternate.port && alternate.tcp) alternatePath = NewPath(1);
    if (!server.tcp || (alternate.port && !alternate.tcp))
        rtp.startAllocation(RtpFlags());
    else
        rtp.turnTcpConnecting();
}

void ChannelTurn::UseAlternate() {
    ILOG(log, LOG_TURN, "ChannelTurn(%p) Using TurnAlt %s", static_cast<void*>(this),
         addressPort(alternateAddr, alternate.port).c_str());
    bool previousTcp = server.tcp;
    server = alternate;
    serverAddr = alternateAddr;
    alternate.port = 0;
    rtp.server = serverAddr;
    rtp.serverPort = server.port;
    rtp.server2 = IPaddr();
    rtp.server2Port = 0;
    std::swap(rtpPath, alternatePath);
    std::swap(sides[0].tunnel, sides[1].tunnel);
    std::swap(sides[0].tunnelHost, sides[1].tunnelHost);
    std::swap(sides[0].tunnelPort, sides[1].tunnelPort);
    if (previousTcp && alternatePath) alternatePath->Shutdown();
}

void ChannelTurn::DropAlternate() {
    if (!alternate.port) return;
    ILOG(log, LOG_TURN, "ChannelTurn(%p) Cancelling TurnAlt %s", static_cast<void*>(this),
         addressPort(alternateAddr, alternate.port).c_str());
    alternate.port = 0;
    rtp.server2 = IPaddr();
    rtp.server2Port = 0;
    if (alternatePath) alternatePath->Shutdown();
}

bool ChannelTurn::FromServer(int component, const uint8_t* data, size_t length, const IPaddr& source, uint16_t port) {
    Turn& client = Client(component);
    if (!client.isTurnResponse(data, length)) return false;
    if (component == TURN_COMPONENT_RTP && alternate.port) {
        if (source == alternateAddr && port == alternate.port)
            UseAlternate();
        else if (source == serverAddr && port == server.port)
            DropAlternate();
    }
    return client.iceTurnRecv(this, source, port, 0, IPaddr(), data, length);
}

bool ChannelTurn::Received(int component, uint8_t** data, size_t* length, IPaddr* source, uint16_t* port) {
    Turn& client = Client(component);
    uint8_t* d = *data;
    size_t n = *length;
    // ChannelData comes from the allocation's server only: anyone else could name a bound channel
    // and so speak with the peer's address
    bool fromServer = *source == client.server && *port == client.serverPort;
    if (n >= 4 && d[0] >= 0x40 && d[0] <= 0x7F && fromServer) {
        uint16_t channel = read16(d);
        size_t payload = read16(d + 2);
        IPaddr peer;
        uint16_t peerPort = 0;
        if ((payload == n - 4 || ((payload + 3) & ~size_t(3)) == n - 4) && client.peerOf(channel, &peer, &peerPort)) {
            *data = d + 4;
            *length = payload;
            *source = peer;
            *port = peerPort;
            return false;
        }
    }
    return FromServer(component, d, n, *source, *port);
}

void ChannelTurn::Send(int component, const uint8_t* data, size_t length, const IPaddr& peer, uint16_t port) {
    Turn& client = Client(component);
    if (client.relayedPort()) client.stunSend(data, length, peer, port);
}

void ChannelTurn::Bind(const IPaddr& peer, uint16_t rtpPort, uint16_t rtcpPort) {
    if (peer.is_zero() || peer == IPaddr::from_ipv4(0, 0, 0, 0) || !rtp.relayedPort()) return;
    rtp.bind(peer, rtpPort);
    if (rtcpPort && rtcp.relayedPort()) rtcp.bind(peer, rtcpPort);
}

void ChannelTurn::ResetPeers() {
    rtp.resetPeers();
    rtcp.resetPeers();
}

void ChannelTurn::Release() {
    releasing = true;
    if (rtp.state() != TURN_IDLE) rtp.releaseAllocation();
    if (rtcp.state() != TURN_IDLE) rtcp.releaseAllocation();
    timers[ChannelTimer::TurnRtp].Cancel();
    timers[ChannelTimer::TurnRtcp].Cancel();
    for (auto* path : {&rtpPath, &alternatePath, &rtcpPath})
        if (*path) (*path)->Shutdown();
}

void ChannelTurn::Abandon() {
    // a lookup still out must not start an allocation nobody will use
    startWanted = false;
    timers[ChannelTimer::TurnRtp].Cancel();
    timers[ChannelTimer::TurnRtcp].Cancel();
    Gathered();
}

void ChannelTurn::Gathered() {
    if (gatheredReported) return;
    gatheredReported = true;
    bool found = rtp.relayedPort() != 0;
    owner->ChannelTurnGathered(found, rtp.relayedAddress(), rtp.relayedPort(), rtcp.relayedPort());
}

// TurnUser

void ChannelTurn::TurnSend(void* context, const uint8_t* message, size_t length) {
    if (IsRtp(context)) {
        if (server.tcp) {
            if (rtpPath && !alternate.port) rtpPath->Send(message, length);
        } else {
            owner->ChannelTurnSendTo(TURN_COMPONENT_RTP, message, length, serverAddr, server.port);
        }
        if (alternate.port && !alternate.tcp)
            owner->ChannelTurnSendTo(TURN_COMPONENT_RTP, message, length, alternateAddr, alternate.port);
        return;
    }
    if (server.tcp) {
        if (rtcpPath) rtcpPath->Send(message, length);
    } else {
        owner->ChannelTurnSendTo(TURN_COMPONENT_RTCP, message, length, rtcp.server, rtcp.serverPort);
    }
}

void ChannelTurn::TurnTimerStart(void* context, unsigned ms) {
    timers[IsRtp(context) ? ChannelTimer::TurnRtp : ChannelTimer::TurnRtcp].Start(ms);
}

void ChannelTurn::TurnTimerStop(void* context) {
    timers[IsRtp(context) ? ChannelTimer::TurnRtp : ChannelTimer::TurnRtcp].Cancel();
}

void ChannelTurn::TurnAllocated(void* context) {
    Turn& client = *static_cast<Turn*>(context);
    char relayed[48];
    IPaddr::to_str(relayed, sizeof(relayed), &client.relayedAddress());
    ILOG(log, LOG_TURN, "ChannelTurn(%p)::TurnAllocated (%s) %s:%d", static_cast<void*>(this),
         IsRtp(context) ? "RTP" : "RTCP", relayed, client.relayedPort());
    if (IsRtp(context) && rtcpComponent) {
        rtcp.server = rtp.server;
        rtcp.serverPort = rtp.serverPort;
        rtcp.setReservationToken(rtp.reservationToken());
        if (server.tcp) {
            rtcpPath = NewPath(0);
            return;
        }
        rtcp.startAllocation(RtcpFlags());
    }
    if (!rtp.isAllocating() && !rtcp.isAllocating()) Gathered();
}

void ChannelTurn::TurnReleased(void* context) {
    ILOG(log, LOG_TURN, "ChannelTurn(%p)::TurnReleased %s", static_cast<void*>(this), IsRtp(context) ? "RTP" : "RTCP");
}

void ChannelTurn::turnFailed(void* context, unsigned code, const char* text) {
    ILOG(log, LOG_TURN, "ChannelTurn(%p): turnFailed (%s) %x", static_cast<void*>(this),
         IsRtp(context) ? "RTP" : "RTCP", code);
    Gathered();
    if (text && !releasing)
        owner->ChannelTurnEvent(code | MEDIA_CODE_TURN, text, IsRtp(context) ? "TURN-RTP" : "TURN-RTCP");
}

// TurnTcpPathUser

void ChannelTurn::TurnTcpConnected(TurnTcpPath* path) {
    if (releasing) return;
    if (path == alternatePath.get() && alternate.port) {
        UseAlternate();
        rtp.turnTcpConnecting();
        return;
    }
    if (path == rtpPath.get()) {
        DropAlternate();
        rtp.turnTcpConnecting();
    } else if (path == rtcpPath.get()) {
        rtcp.turnTcpConnecting();
    }
}

void ChannelTurn::TurnTcpOpen(TurnTcpPath* path) {
    if (releasing) return;
    if (path == rtpPath.get())
        rtp.startAllocation(RtpFlags());
    else if (path == rtcpPath.get())
        rtcp.startAllocation(RtcpFlags());
}

void ChannelTurn::TurnTcpFrame(TurnTcpPath* path, const uint8_t* frame, size_t length) {
    int component = path == rtcpPath.get() ? TURN_COMPONENT_RTCP : TURN_COMPONENT_RTP;
    if (path != rtcpPath.get() && path != rtpPath.get()) return; // the losing alternate
    if (FromServer(component, frame, length, serverAddr, server.port)) return;
    std::vector<uint8_t> copy(frame, frame + length);
    owner->ChannelTurnStream(component, copy.data(), copy.size(), serverAddr, server.port);
}

void ChannelTurn::TurnTcpClosed(TurnTcpPath* path) {
    // while one of the two connections can still carry the allocation, the client is not told
    if (path == rtpPath.get()) {
        if (!alternate.port || (alternate.tcp && (!alternatePath || alternatePath->IsClosed()))) rtp.turnTcpShutdown();
    } else if (path == alternatePath.get()) {
        if (alternate.port && (!server.port || (server.tcp && (!rtpPath || rtpPath->IsClosed()))))
            rtp.turnTcpShutdown();
        if (alternate.tcp) alternate.port = 0;
    } else if (path == rtcpPath.get()) {
        rtcp.turnTcpShutdown();
    }
    if (releasing) owner->ChannelTurnSettled();
}
