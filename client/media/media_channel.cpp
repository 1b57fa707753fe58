/*
 * Carries one audio, video or application-sharing stream of a session, from binding its sockets to
 * reporting its end. Start binds ports and looks up STUN names; once these settle, TryInitialized
 * starts ICE gathering, and iceInitialized tells the session. Connect picks the endpoint for the
 * first codec, then goes on through multicast, ICE or the signalled address; outside multicast, a
 * result it sets itself is posted through the event loop. Incoming datagrams are sorted by their
 * first byte into STUN, DTLS, RTP and RTCP, and RTP passes checks and statistics before the
 * endpoint sees it. Disconnect starts closing the sockets, and the session hears of the end only
 * when no callback is outstanding.
 */
#include "client/media/media_channel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/random.h"
#include "client/media/audio_endpoint.h"
#include "client/media/byte_order.h"
#include "client/media/rtp_packet.h"

namespace {

// Size of the receive buffers and of the stack copies below. A payload for RtpSend may therefore
// have at most this many bytes less RTP_HEADER_SIZE.
constexpr size_t BUFFER_SIZE = 8192;
constexpr uint8_t PT_COMFORT_NOISE = 13;
constexpr unsigned RTCP_REPORT_MS = 5000;
// Wait between repeats of a full intra request. TimerOnTimeout counts them: one request is
// followed by up to five repeats, so it goes out over about half a second.
constexpr unsigned FIR_REPEAT_MS = 100;
constexpr size_t FINGERPRINT_MAX = 64; // bytes of a signalled fingerprint

using media_bytes::read16;
using media_bytes::read32;
using media_bytes::write16;
using media_bytes::write32;

constexpr uint16_t STUN_DEFAULT_PORT = 3478;
constexpr int32_t STUN_LOOKUP_MS = 1000;

bool zero_address(const IPaddr& a) {
    static const IPaddr mappedZero = IPaddr::from_ipv4(0, 0, 0, 0);
    return a.is_zero() || a == mappedZero;
}

// IPv6 text contains colons itself, so it is bracketed to keep the port apart: address "::1" and
// port 5000 give "[::1]:5000", while an IPv4 address is joined to the port as it is.
std::string address_port(const std::string& address, uint16_t port, bool ipv6) {
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The private ranges a channel without host candidate never sends checks to directly.
bool private_address(const IPaddr& a) {
    const uint8_t* b = a.b;
    // The IPv4 part starts at byte 12. Masking the second byte with 0xF0 covers 172.16 to 172.31:
    // 20 is 0x14 and gives 16, which matches, while 32 is 0x20 and does not.
    if (a.is_ipv4()) return b[12] == 10 || (b[12] == 172 && (b[13] & 0xF0) == 16) || (b[12] == 192 && b[13] == 168);
    // The mask 0xFE accepts first bytes FC and FD, the unique local range. Link-local addresses
    // starting with FE 80 do not count as private here.
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xF0) == 0xC0);
}

// One STUN server entry: blanks, a name, an address or "[v6]", then an optional ":port" read with
// automatic base; none or 0 is 3478. False for an empty entry.
bool stun_entry(std::string entry, std::string* host, uint16_t* port) {
    size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    entry = entry.substr(first);
    std::string rest;
    // Brackets are needed for an IPv6 literal, as the other branch cuts at the first colon. If the
    // closing bracket is absent, the whole remainder is taken as the host and no port is read.
    if (entry[0] == '[') {
        size_t end = entry.find(']');
        *host = entry.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        if (end != std::string::npos) rest = entry.substr(end + 1);
    } else {
        size_t colon = entry.find(':');
        *host = entry.substr(0, colon);
        // The colon stays at the front of rest, so both branches hand the port over in the same
        // form and the check below can tell a port from stray text after a bracket.
        if (colon != std::string::npos) rest = entry.substr(colon);
    }
    // Removes blanks between the name and the colon or the end, so "host :3479" gives "host". A
    // name made only of blanks shrinks to nothing and the entry is refused.
    size_t last = host->find_last_not_of(" \t");
    host->resize(last == std::string::npos ? 0 : last + 1);
    if (host->empty()) return false;
    // Automatic base means ":0x100" is port 256 and ":010" is port 8. Text that is no number
    // leaves 0, and both 0 and a value above 65535, such as 70000, end up as the default port.
    unsigned long value = 0;
    if (rest.size() > 1 && rest[0] == ':') value = std::strtoul(rest.c_str() + 1, nullptr, 0);
    *port = value && value <= 0xFFFF ? static_cast<uint16_t>(value) : STUN_DEFAULT_PORT;
    return true;
}

// Serves log text only. A type without a name gives an empty string and not null, so the result
// can go straight into a "%s".
const char* media_name(int type) {
    switch (type) {
    case 0:
        return "AUDIO";
    case 1:
        return "VIDEO";
    case 3:
        return "APPSHARING";
    default:
        return "";
    }
}

} // namespace

// Code 0, success, gives null, so a caller has to test the result before printing it. Codes
// outside 0 to 8 share the text of the last entry. The table is indexed by the code, so its order
// must follow the outcome values.
const char* media_outcome_text(int code) {
    static const char* const texts[] = {nullptr,        "IceFailed",      "DtlsFailed",   "SctpFailed",  "NoCoder",
                                        "UnknownCoder", "NoRemoteConfig", "MessageError", "NotReachable"};
    return code >= 0 && code <= 8 ? texts[code] : "NotReachable";
}

// One STUN server's name lookup.
class MediaChannel::StunLookup : public UDns {
public:
    StunLookup(MediaChannel* owner, unsigned slot, std::string name, uint16_t port)
        : owner(owner), slot(slot), name(std::move(name)), port(port) {}
    // The owner deletes this object during the call, so nothing may follow it here.
    void DnsGetHostByNameResult(const char* address, bool isIPv6) override {
        owner->StunLookupComplete(this, address, isIPv6);
    }
    MediaChannel* owner;
    // Index from 0 to 3 into the owner's stunLookups, and also the server number given to the ICE
    // agent.
    unsigned slot;
    // Kept in the object because GetHostByName receives a pointer to its characters; the string
    // has to live as long as the lookup.
    std::string name;
    uint16_t port;
};

// Closes one media socket: a datagram of our own to its address first wakes a receive that waits
// there, so the socket shuts down at once.
class MediaChannel::CloseSocket : public USocket {
public:
    CloseSocket(MediaChannel* owner, ISocket* target, const std::string& where)
        : owner(owner), target(target), where(where) {}
    ~CloseSocket() { ILOG(owner->log, LOG_MEDIA_CHANNEL, "CloseSocket(%p)::~CloseSocket", static_cast<void*>(this)); }

    // First step of a chain driven by socket callbacks: connect to the channel's own port, send
    // one byte, shut this helper socket down, and from its shutdown tell the owner, which then
    // closes the real socket.
    void Start() {
        ILOG(owner->log, LOG_MEDIA_CHANNEL, "CloseSocket(%p)::Start %s", static_cast<void*>(this), where.c_str());
        wake.reset(owner->udp->CreateSocket(owner->iomux, this, owner->log, owner->ipv6));
        wake->Connect(where.c_str());
    }
    ISocket* Target() const { return target; }

    void SocketConnectComplete(ISocket*) override {
        // The value is not looked at. Disconnect sets disconnecting before it starts this task, so
        // SocketRecvFromResult returns at once and, just as important, starts no further receive
        // on the socket.
        static const uint8_t byte = 0xCC;
        wake->Send(&byte, 1);
    }
    // The helper has done its work once the datagram is handed over; its own shutdown result then
    // moves the chain on.
    void SocketSendResult(ISocket*) override { wake->Shutdown(); }
    void SocketShutdown(ISocket*, socket_shutdown_reason_t reason) override {
        ILOG(owner->log, LOG_MEDIA_CHANNEL, "CloseSocket(%p)::SocketShutdown %d", static_cast<void*>(this),
             static_cast<int>(reason));
        owner->CloseSocketComplete(this); // deletes this task and its socket
    }
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    MediaChannel* owner;
    // Not owned. The owner compares it with the sockets it still holds before using it, as the
    // socket may be gone by then.
    ISocket* target;
    std::string where;
    std::unique_ptr<ISocket> wake;
};

MediaChannel::MediaChannel(const MediaChannelSettings& s)
    : Ice(s.log, s.number, s.count), iomux(s.iomux), session(s.session), log(s.log), udp(s.udp), tcp(s.tcp),
      endpoints(s.endpoints), mediaType(s.mediaType), address(s.address),
      localAddr(IPaddr::from_str(s.address.c_str())), ipv6(s.ipv6), tcpMode(s.tcpMode), primary(s.primary),
      noRtcpComponent(s.tcpMode || s.mediaType >= MEDIA_TYPE_APPSHARING_VIDEO), turnOnly(s.turnOnly),
      noHost(s.iceNoHost || s.address.rfind("192.0.0.", 0) == 0), stunSlow(s.stunSlow), number(s.number),
      count(s.count), stunText(s.stun), iceUsr(s.iceUsr), icePwd(s.icePwd), nextPort(s.firstPort), lastPort(s.lastPort),
      anyPort(s.firstPort == 0), sendPt(s.mediaType == MEDIA_TYPE_AUDIO   ? 8
                                        : s.mediaType == MEDIA_TYPE_VIDEO ? 102
                                                                          : 5000),
      lastRecvPt(sendPt), ssrc(random_number()), sendSeq(static_cast<uint16_t>((random_number() & 0xFFFF) >> 1)),
      timers(s.iomux), rtcpTimer(timers[ChannelTimer::RtcpReport]), firTimer(timers[ChannelTimer::Retransmission]),
      dtmfTimer(timers[ChannelTimer::Dtmf]),
      supervision(timers, s.log, s.mediaType,
                  [this](uint32_t code, const std::string& text) {
                      session->EventReceived(MEDIA_EVENT_ERROR, std::make_unique<MediaEvent>(code, text, "RTP"));
                  }),
      sslContext(s.sslContext), dtlsRtpTimer(s.iomux, this), dtlsRtcpTimer(s.iomux, this), iceTimer(s.iomux, this),
      turnText(s.turn), turnUsr(s.turnUsr), turnPwd(s.turnPwd) {
    iceSetFlags(stunSlow, turnOnly, noHost);
    // the channel's own timers keep their handler
    timers.Handle(ChannelTimer::RtcpReport, [this] { TimerOnTimeout(&rtcpTimer); });
    timers.Handle(ChannelTimer::Retransmission, [this] { TimerOnTimeout(&firTimer); });
    timers.Handle(ChannelTimer::Dtmf, [this] { TimerOnTimeout(&dtmfTimer); });
    // Zero point of the time stamps in RTCP reports. SendSenderReport and ProcessRtcp both count
    // from it, which is what makes the round trip computable.
    creation = Now8();
    dtlsRtp = IDtls::Create(iomux, this, DTLS_COMPONENT_RTP, log);
    if (!noRtcpComponent) dtlsRtcp = IDtls::Create(iomux, this, DTLS_COMPONENT_RTCP, log);
    // Capping at 100 keeps 100 / percent at 1 or more, and the tests for zero below avoid dividing
    // by it. With 5 percent, allowed starts at 20, so the twentieth packet is the first one
    // dropped.
    dropTx.percent = s.dropTx > 100 ? 100 : s.dropTx;
    dropRx.percent = s.dropRx > 100 ? 100 : s.dropRx;
    if (dropTx.percent) dropTx.allowed = static_cast<int32_t>(100 / dropTx.percent);
    if (dropRx.percent) dropRx.allowed = static_cast<int32_t>(100 / dropRx.percent);
    // ActivateMediaConfig, RtpSend and Disconnect use recording unconditionally, so it has to
    // exist from here on.
    MakeSctpAndRecording(s);
}

// The endpoints were given a pointer to this channel, so they are destroyed here while its other
// members are still intact. The ICE agent and its timer are stopped first, so that neither starts
// new work during the teardown.
MediaChannel::~MediaChannel() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::~MediaChannel", static_cast<void*>(this));
    iceAbortConnect(ICE_ABORT_CALL_ENDED);
    iceTimer.Cancel();
    sctp.reset();
    endpoint.reset();
    retiredEndpoint.reset();
}

// Time in units of 1/8000 second: 20 ms are 160. The 32-bit value wraps after about 6.2 days, so
// callers must use only unsigned differences, which stay right across a wrap. Multiplying by
// clockMultiplier gives the codec's own rate.
uint32_t MediaChannel::Now8() const {
    return static_cast<uint32_t>(get_time_ms()) * 8;
}

void MediaChannel::Start() {
    rtpBuffer = std::make_unique<uint8_t[]>(BUFFER_SIZE);
    // In TCP mode the channel only listens, on a port chosen by the system, and uses no STUN or
    // TURN lookups. The rest goes on from SocketBindResult.
    if (tcpMode) {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::MediaChannel %s:%d (%s)", static_cast<void*>(this),
             address.c_str(), 0, "RTP over TCP");
        listener.reset(tcp->CreateSocket(iomux, this, log, ipv6));
        listener->Bind(address.c_str(), 0);
        return;
    }
    // A loopback address can have neither a reflexive nor a relayed candidate of use, so both
    // servers are left out. STUN lookups are further limited to IPv4.
    if (!ipv6 && address != "127.0.0.1") StartStunLookups(stunText);
    if (address != "127.0.0.1") StartTurn();
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::MediaChannel %s:%d (%s)", static_cast<void*>(this), address.c_str(),
         static_cast<int>(nextPort), "udp");
    if (!noRtcpComponent) {
        rtcpBuffer = std::make_unique<uint8_t[]>(BUFFER_SIZE);
        // Must be set before the RTP bind, because SocketBindResult reads it to decide whether to
        // bind RTCP on the next port, and TryInitialized waits for it to clear.
        rtcpBindPending = true;
    }
    rtpSocket.reset(udp->CreateSocket(iomux, this, log, ipv6));
    BindRtp();
}

// "s1,s2;s3,s4": the part before the first semicolon holds servers 1 and 2, the part after it 3 and
// 4, each pair split at its first comma.
void MediaChannel::StartStunLookups(const std::string& text) {
    if (text.empty()) return;
    size_t semicolon = text.find(';');
    std::string parts[2] = {text.substr(0, semicolon),
                            semicolon == std::string::npos ? std::string() : text.substr(semicolon + 1)};
    for (unsigned p = 0; p < 2; p++) {
        size_t comma = parts[p].find(',');
        std::string entries[2] = {parts[p].substr(0, comma),
                                  comma == std::string::npos ? std::string() : parts[p].substr(comma + 1)};
        for (unsigned e = 0; e < 2; e++) {
            std::string host;
            uint16_t port = 0;
            if (!stun_entry(entries[e], &host, &port)) continue;
            // The slot follows the position in the text and not the number of usable entries:
            // "a;b" fills slots 0 and 2 and leaves 1 and 3 empty.
            unsigned slot = p * 2 + e;
            ILOG(log, LOG_ICE, "(%p) Stun%u %s:%d", static_cast<void*>(this), slot + 1, host.c_str(), port);
            // One resolver serves all lookups and is made only when there is a name to look up.
            if (!dns) dns.reset(IDns::Create(iomux));
            // Stored before the request starts: a filled slot is what makes TryInitialized wait
            // and what keeps the channel from being deleted while the lookup runs.
            stunLookups[slot] = std::make_unique<StunLookup>(this, slot, host, port);
            StunLookup* l = stunLookups[slot].get();
            dns->GetHostByName(l->name.c_str(), l, log, STUN_LOOKUP_MS, ipv6 ? DNS_FLAG_IPV6_ONLY : DNS_FLAG_IPV4_ONLY,
                               port);
        }
    }
}

// An address of the right family becomes a STUN server, and a failed lookup becomes an error
// event. An address of the other family is passed over without either. In each case the slot is
// freed, so one bad server name delays the gathering but does not stop it.
void MediaChannel::StunLookupComplete(StunLookup* lookup, const char* found, bool isIPv6) {
    unsigned slot = lookup->slot;
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p,%p)::dnsRequestComplete %s -> %s (%d)", static_cast<void*>(this),
         static_cast<void*>(lookup), lookup->name.c_str(), found ? found : "NULL", isIPv6 ? 1 : 0);
    if (found && isIPv6 == ipv6) {
        iceSetStunServer(slot, IPaddr::from_str(found), found, lookup->port);
    } else if (!found) {
        char text[64];
        std::snprintf(text, sizeof(text), "DNS name of STUN server %u could not be resolved", slot + 1);
        session->EventReceived(MEDIA_EVENT_ERROR, std::make_unique<MediaEvent>(MEDIA_CODE_DNS, text, "RTP"));
    }
    stunLookups[slot].reset(); // deletes the lookup
    // The freed slot may have been the last thing the shutdown or the start was waiting for, so
    // the matching check is run again.
    if (disconnecting)
        FinishIfDone();
    else
        TryInitialized();
}

// The answer comes in SocketBindResult. Port 0 asks the system for a free port, which is the state
// that anyPort stands for.
void MediaChannel::BindRtp() {
    rtpSocket->Bind(address.c_str(), static_cast<uint16_t>(nextPort));
}

// Drives the port search. A bound port of 0 means failure. RTP is tried through nextPort to
// lastPort, then at a port chosen by the system, and RTCP has to get the port right after it. The
// early returns belong to steps that will bring another callback; only a settled result reaches
// TryInitialized.
void MediaChannel::SocketBindResult(ISocket* socket, const char* bound, uint16_t port) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p,%p,%s,tcp=%d)::SocketBindResult %s:%d startPort:%d",
         static_cast<void*>(this), static_cast<void*>(socket), media_name(mediaType), tcpMode ? 1 : 0,
         bound ? bound : "", port, static_cast<int>(nextPort));
    // For multicast the bind is the whole connect, so its result goes to the session from here
    // without PostOutcome. Media is activated first, so the channel is already running when the
    // session hears of success.
    if (socket == mcSocket.get()) {
        outcome = port ? MEDIA_OUTCOME_OK : MEDIA_OUTCOME_NOT_REACHABLE;
        if (port) mcSocket->Recv(rtpBuffer.get(), BUFFER_SIZE, true);
        outcomeReported = true;
        if (outcome == MEDIA_OUTCOME_OK) ActivateMediaConfig();
        session->ChannelConnectResult(this, outcome, errorReport.get());
        return;
    }
    if (disconnecting) return;
    if (socket == rtpSocket.get()) {
        if (!port) {
            if (anyPort) {
                // not even the system gives a port: the channel goes on without one
                rtpBindPending = false;
            } else if (nextPort < lastPort) {
                nextPort++;
                BindRtp();
                return;
            } else {
                // The configured range is used up. From now on the system picks the port, and
                // anyPort ends the search if that fails as well.
                anyPort = true;
                nextPort = 0;
                BindRtp();
                return;
            }
        } else if (anyPort && (port & 1) && mediaType <= MEDIA_TYPE_VIDEO) {
            // RTP takes an even port: give this one back and ask again
            nextPort = 0;
            // rtpBindPending stays true, so SocketShutdown makes a new socket and binds it at
            // nextPort, which is 0 again.
            rtpSocket->Shutdown();
            return;
        } else {
            rtpPort = port;
            rtpBindPending = false;
            rtpSocket->Recv(rtpBuffer.get(), BUFFER_SIZE, true);
            if (rtcpBindPending) {
                // Also the starting point for the next attempt if the RTCP bind fails, since the
                // branch for the RTCP socket steps on from it.
                nextPort = static_cast<uint32_t>(port) + 1;
                if (!rtcpSocket) rtcpSocket.reset(udp->CreateSocket(iomux, this, log, ipv6));
                rtcpSocket->Bind(address.c_str(), static_cast<uint16_t>(port + 1));
                return;
            }
        }
    } else if (socket == rtcpSocket.get()) {
        if (!port) {
            // Set again although RTP was bound, because the pair is given up as a whole; without
            // it SocketShutdown would not bind a new RTP socket.
            rtpBindPending = true;
            if (!anyPort && nextPort < lastPort) {
                // Moves to an even port for the next pair. With RTP at 5000 and RTCP failing at
                // 5001, nextPort becomes 5002. With RTP at 5001 and RTCP failing at 5002, it
                // becomes 5004.
                nextPort += (nextPort & 1) ? 1 : 2;
            } else {
                anyPort = true;
                nextPort = 0;
            }
            rtpSocket->Shutdown(); // SocketShutdown binds a new RTP socket at nextPort
            return;
        }
        rtcpPort = port;
        rtcpBindPending = false;
        rtcpSocket->Recv(rtcpBuffer.get(), BUFFER_SIZE, true);
    } else if (socket == listener.get()) {
        rtpPort = port;
        rtpBindPending = false;
        // A failed bind still counts as settled: the channel goes on with port 0 and does not
        // listen.
        if (port) listener->Listen();
    }
    TryInitialized();
}

// Gate that is tried after each bind result and each name lookup, in whatever order they finish.
// It lets the start go on once, when the ports are settled and no STUN or TURN name is still being
// resolved, so the ICE agent knows its servers before it gathers.
void MediaChannel::TryInitialized() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::tryInitialized (complete=%d,%d,bind=%d,%d)",
         static_cast<void*>(this), initialized ? 1 : 0, gatheringEnded ? 1 : 0, rtpBindPending ? 1 : 0,
         rtcpBindPending ? 1 : 0);
    if (initialized || rtpBindPending || rtcpBindPending) return;
    for (const auto& l : stunLookups)
        if (l) return;
    if (turn && turn->Resolving()) return;
    // Has to be true before gathering starts, as iceInitialized ignores a report that comes
    // earlier.
    initialized = true;
    if (gatheringEnded) {
        session->TryMediaInitialized(false, false);
        return;
    }
    InitializeDtls();
    GatherHost();
}

// The agent gathers; DTLS hands its fingerprint in here once it is initialised before, and the
// TURN clients report their relayed candidate instead of none.
void MediaChannel::GatherHost() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p): initialized", static_cast<void*>(this));
    iceSetLocal(localAddr, address, rtpPort, noRtcpComponent ? 0 : rtcpPort);
    iceInitialize(noRtcpComponent || mediaType >= MEDIA_TYPE_APPSHARING_VIDEO ? 0 : 1, nullptr, 0);
    // The agent waits for word on the relayed candidate. Without a TURN client to give it, zero
    // addresses and ports say that there is none.
    if (!GatherRelayed()) iceRelayGatheringFinished(IPaddr(), 0, 0, 0, IPaddr(), 0);
    iceHostAddr(localAddr, tcpMode ? ICE_HOST_TCP_PASSIVE : ICE_HOST);
    // EndGathering may have been called before there was a gathering to end; the remembered
    // request is carried out now.
    if (gatheringCut) EndGathering();
}

// The agent's report that the candidates are complete. Credentials set by the session replace the
// agent's, and the session learns whether a reflexive or a relayed candidate is among them. A null
// description leaves both answers false but still ends the gathering.
void MediaChannel::iceInitialized(IceDescription* description) {
    if (!initialized) return;
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p): iceInitialized %u iceTurnTcp=%d", static_cast<void*>(this),
         description ? description->count : 0u, 0);
    gatheringEnded = true;
    iceRewriteCredentials(iceUsr.c_str(), icePwd.c_str());
    bool reflexive = false, relay = false;
    if (description) {
        description->rtcpMux = rtcpMux ? 1 : 0;
        for (unsigned i = 0; i < description->count; i++) {
            reflexive = reflexive || description->candidates[i].type == ICE_SRFLX;
            relay = relay || description->candidates[i].type == ICE_RELAY;
        }
        iceLogCandidates();
    }
    session->TryMediaInitialized(reflexive, relay);
}

bool MediaChannel::iceCandidateFound(uint8_t type, const IPaddr& base, uint16_t baseRtp, uint16_t baseRtcp,
                                     const IPaddr& found, uint16_t foundRtp, uint16_t foundRtcp, uint32_t rtpPriority,
                                     uint32_t rtcpPriority) {
    char text[64];
    IceCandidate c;
    // A host candidate is its own base, so its address and ports come from base. For the other
    // types the found address is the candidate, and base is passed along as the related address.
    bool host =
        type == ICE_HOST || type == ICE_HOST_TCP_PASSIVE || type == ICE_HOST_TCP_ACTIVE || type == ICE_HOST_TCP_SO;
    IPaddr::to_str(text, sizeof(text), host ? &base : &found);
    c.address = text;
    c.rtpPort = host ? baseRtp : foundRtp;
    c.rtcpPort = host ? baseRtcp : foundRtcp;
    if (!host) {
        IPaddr::to_str(text, sizeof(text), &base);
        c.relatedAddress = text;
        c.relatedRtpPort = baseRtp;
        c.relatedRtcpPort = baseRtcp;
    }
    c.rtpPriority = rtpPriority;
    c.rtcpPriority = rtcpPriority;
    c.type = type;
    return session->AddIceCandidate(c);
}

// The agent treats sockets as opaque handles and hands them back to iceSendto. In TCP mode the
// listener stands for the RTP socket, even though the data later travels on the accepted
// connection.
IceSocket MediaChannel::iceRtpSocket() {
    return tcpMode ? static_cast<IceSocket>(listener.get()) : static_cast<IceSocket>(rtpSocket.get());
}

IceSocket MediaChannel::iceRtcpSocket() {
    return rtcpSocket.get();
}

IceSocket MediaChannel::iceTcpSocket() {
    return stream.get();
}

void MediaChannel::iceTimerStart(unsigned ms) {
    iceTimer.Start(ms);
}

void MediaChannel::iceTimerStop() {
    iceTimer.Cancel();
}

void MediaChannel::iceSendto(IceSocket to, const uint8_t* message, size_t length, const IPaddr& destination,
                             uint16_t port, bool turn) {
    if (log->LogOn(LOG_ICE)) {
        char text[64];
        IPaddr::to_str(text, sizeof(text), &destination);
        log->LogWrite("MediaChannel(%p,%p,%d,%d,%d,tcp=%d,closed=%d)::iceSendto %s:%d -> %s:%d len=%d turn=%d",
                      static_cast<void*>(this), to, number, mediaType, ipv6 ? 1 : 0, tcpMode ? 1 : 0,
                      disconnecting ? 1 : 0, address.c_str(), rtpPort, text, port, static_cast<int>(length),
                      turn ? 1 : 0);
    }
    // The handle is matched against the sockets held now, so one kept by the agent after its
    // socket closed matches nothing and the message is dropped.
    ISocket* socket = nullptr;
    for (ISocket* s : {rtpSocket.get(), rtcpSocket.get(), listener.get(), stream.get()})
        if (s && static_cast<IceSocket>(s) == to) socket = s;
    if (!socket || disconnecting) return;
    if (tcpMode) {
        // Only the accepted peer can be reached in TCP mode. Port 9 is accepted as well because it
        // is the port that active TCP candidates advertise.
        if (!stream || !(destination == streamAddr) || (port != streamPort && port != 9)) return;
        if (length > BUFFER_SIZE) return;
        // On a stream, each message is preceded by its length in two bytes, so a message of 300
        // bytes goes out as 302. The check above keeps the copy within this array.
        uint8_t framed[2 + BUFFER_SIZE];
        write16(framed, static_cast<uint16_t>(length));
        std::memcpy(framed + 2, message, length);
        stream->Send(framed, length + 2);
        return;
    }
    // Relayed messages leave before the two tests below, which hold back direct traffic only.
    if (turn) return TurnSendto(to, message, length, destination, port);
    if (turnOnly) return;
    if (noHost && private_address(destination)) return;
    socket->SendTo(message, length, destination, port);
}

// Kept as well as passed on, because iceInitialized applies iceUsr and icePwd again once gathering
// ends.
void MediaChannel::RewriteIceCredentials(const std::string& usr, const std::string& pwd) {
    iceUsr = usr;
    icePwd = pwd;
    iceRewriteCredentials(usr.c_str(), pwd.c_str());
}

bool MediaChannel::OfferedCoder(uint32_t coder) {
    UMedia* user = session->MediaUser();
    if (!user) return false;
    int n = 0;
    // Points to the list that fits the media type, so one loop serves all three. For another type
    // n stays 0 and the null pointer is not called.
    uint32_t (UMedia::*at)(int) = nullptr;
    if (mediaType == MEDIA_TYPE_AUDIO) {
        n = user->AvailableAudioCoders();
        at = &UMedia::AvailableAudioCoder;
    } else if (mediaType == MEDIA_TYPE_VIDEO || mediaType == MEDIA_TYPE_APPSHARING_VIDEO) {
        n = user->AvailableVideoCoders();
        at = &UMedia::AvailableVideoCoder;
    } else if (mediaType == MEDIA_TYPE_APPSHARING) {
        n = user->AvailableAppSharingCoders();
        at = &UMedia::AvailableAppSharingCoder;
    }
    for (int i = 0; i < n; i++)
        if ((user->*at)(i) == coder) return true;
    return false;
}

// Can be called again for a changed description, so it first clears the last result and resets ICE
// and the TURN peers. The first codec decides; it must be one the user offers. Without multicast
// or ICE, only the primary channel may use the signalled address. Failures are reported through
// PostOutcome, so the session gets no result from inside this call.
void MediaChannel::Connect(const MediaConfig* remote, bool isControlling, int remoteRole, int localRole) {
    if (disconnecting) return;
    outcomeReported = false;
    remoteSetupRole = remoteRole;
    localSetupRole = localRole;
    controlling = isControlling;
    relayed = false;
    if (remote) iceAbortConnect(ICE_ABORT_RESET);
    if (remote && turn) turn->ResetPeers();
    const char* source = mediaType == MEDIA_TYPE_AUDIO ? "Audio" : "Video";
    if (!remote) return PostOutcome(MEDIA_OUTCOME_NO_REMOTE_CONFIG);
    const Codec* first = remote->codecs.empty() ? nullptr : &remote->codecs.front();
    if (!first || !first->coder) {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::Connect No codec available %p", static_cast<void*>(this),
             static_cast<const void*>(first));
        session->EventReceived(MEDIA_EVENT_ERROR,
                               std::make_unique<MediaEvent>(MEDIA_CODE_NO_CODER, "No Media Codec found", source));
        return PostOutcome(MEDIA_OUTCOME_NO_CODER);
    }
    if (!OfferedCoder(first->coder)) {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::Connect Unknown Audio/Video codec (%d)",
             static_cast<void*>(this), static_cast<int>(first->coder));
        session->EventReceived(
            MEDIA_EVENT_ERROR,
            std::make_unique<MediaEvent>(MEDIA_CODE_NO_COMMON_CODER, "No suitable Media Codec found", source));
        return PostOutcome(MEDIA_OUTCOME_UNKNOWN_CODER);
    }
    if (mediaType <= MEDIA_TYPE_VIDEO) {
        // Factor from the 8 kHz clock of Now8 to the codec's RTP clock: Opus gets 6, which is 48
        // kHz; H.264 and VP8 get 11, which is 88 kHz and close to the usual 90. Other coders stay
        // at 8 kHz.
        clockMultiplier = 1;
        if (first->coder == MEDIA_CODER_OPUS_NB || first->coder == MEDIA_CODER_OPUS_WB) clockMultiplier = 6;
        if (first->coder == MEDIA_CODER_H264 || first->coder == MEDIA_CODER_VP8) clockMultiplier = 11;
    }
    // Not a plain reset, since this call may come from inside the old endpoint's Recv; see
    // ProcessRtp.
    ReleaseEndpoint();
    if (mediaType == MEDIA_TYPE_AUDIO)
        endpoint = std::make_unique<AudioEndpoint>(mediaType, this, log);
    else if (endpoints)
        endpoint = endpoints->CreateEndpoint(iomux, mediaType, first->coder, this, log);
    // Types without an endpoint of their own, or a missing factory, still need one, as ProcessRtp
    // drops packets while endpoint is null.
    if (!endpoint) endpoint = std::make_unique<PassThroughEndpoint>(mediaType, this);
    remoteCoder = first->coder;
    sendPt = lastRecvPt = static_cast<uint16_t>(first->payloadType);
    // The two directions can use different payload types for digits. A receive type of 0 turns
    // digit detection off in ProcessRtp.
    dtmfSendPt = remote->remoteDtmfPayloadType;
    dtmfRecvPt = remote->dtmfPayloadType;
    if (!remote->mcAddress.empty() && remote->mcPort) {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::Connect codec mc=(%s:%d)", static_cast<void*>(this),
             remote->mcAddress.c_str(), remote->mcPort);
        // the group is where this side sends too
        remoteAddr = IPaddr::from_str(remote->mcAddress.c_str());
        remoteRtpPort = remote->mcPort;
        // Port 0 keeps separate RTCP from being sent, since the senders require a port of at least
        // 2.
        remoteRtcpPort = 0;
        mcSocket.reset(udp->CreateSocket(iomux, this, log, ipv6));
        mcSocket->Bind(remote->mcAddress.c_str(), remote->mcPort);
        return;
    }
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::Connect(%d) type Payload=%d (LocalAddr %s:%d,%d)",
         static_cast<void*>(this), number, static_cast<int>(sendPt), address.c_str(), rtpPort, rtcpPort);
    if (remote->ice) return ConnectIce(*remote->ice); // the result comes through IceConnected
    if (primary && !first->address.empty()) {
        IPaddr a = IPaddr::from_str(first->address.c_str());
        if (!zero_address(a)) {
            remoteAddr = confirmedAddr = a;
            remoteRtpPort = confirmedPort = static_cast<uint16_t>(first->port);
            // RTCP at the signalled address: the RTP port when multiplexed, else the next one
            rtcpMux = remote->rtcpMux;
            remoteRtcpPort = rtcpMux ? remoteRtpPort : static_cast<uint16_t>(remoteRtpPort + 1);
            mediaInactive = false;
            return PostOutcome(MEDIA_OUTCOME_OK);
        }
    }
    PostOutcome(MEDIA_OUTCOME_NOT_REACHABLE);
}

// The peer's ICE part as the agent takes it: at most 10 candidates, ".local" names as mDNS.
void MediaChannel::ConnectIce(const MediaIceConfig& ice) {
    rtcpMux = ice.rtcpMux;
    iceSetRtcpMux(rtcpMux);
    IceDescription d;
    // Overlong credentials are cut at 256 characters, and snprintf also keeps within the field and
    // terminates it.
    std::snprintf(d.usr, sizeof(d.usr), "%.256s", ice.userFragment.c_str());
    std::snprintf(d.pwd, sizeof(d.pwd), "%.256s", ice.password.c_str());
    // The vector is first given room for the largest fingerprint and then shrunk to the bytes
    // actually decoded; a SHA-256 fingerprint leaves 32. Text that cannot be read leaves it empty.
    remoteFingerprint.assign(FINGERPRINT_MAX, 0);
    remoteFingerprint.resize(
        media_fingerprint_bytes(ice.fingerprint, remoteFingerprint.data(), remoteFingerprint.size()));
    // Remembered apart from the bytes, since an empty remoteFingerprint alone cannot tell a
    // missing fingerprint from an unreadable one. IceConnected needs that difference.
    fingerprintSignalled = !ice.fingerprint.empty();
    d.fingerprintLength = static_cast<uint8_t>(std::min<size_t>(remoteFingerprint.size(), ICE_MAX_FINGERPRINT));
    std::memcpy(d.fingerprint, remoteFingerprint.data(), d.fingerprintLength);
    d.rtcpMux = ice.rtcpMux ? 1 : 0;
    d.lite = ice.lite ? 1 : 0;
    ILOG(log, LOG_ICE, "MediaChannel(%p)::Connect rtcpMux=%d lite=%d usr=%s", static_cast<void*>(this), d.rtcpMux,
         d.lite, d.usr);
    for (const IceCandidate& c : ice.candidates) {
        if (d.count >= ICE_MAX_CANDIDATES) {
            ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::Connect reached maximum number of candidates, break",
                 static_cast<void*>(this));
            break;
        }
        IceDescriptionCandidate& k = d.candidates[d.count++];
        k.address = IPaddr::from_str(c.address.c_str());
        k.related = IPaddr::from_str(c.relatedAddress.c_str());
        k.rtpPort = c.rtpPort;
        k.rtcpPort = c.rtcpPort;
        k.relatedRtpPort = c.relatedRtpPort;
        k.relatedRtcpPort = c.relatedRtcpPort;
        k.rtpPriority = c.rtpPriority;
        k.rtcpPriority = c.rtcpPriority;
        k.type = static_cast<uint8_t>(c.type);
        k.mdns = c.type == ICE_CANDIDATE_HOST && c.address.find(".local") != std::string::npos ? 1 : 0;
        std::snprintf(k.foundation, sizeof(k.foundation), "%.37s", c.foundation.c_str());
        // The TURN client is told of each peer candidate before Ice::Connect below starts the
        // checks.
        if (turn) turn->Bind(k.address, k.rtpPort, k.rtcpPort);
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::Connect candidate(%d,%d) %s:%d,%d (%s) mDns=%d",
             static_cast<void*>(this), d.count - 1, c.type, c.address.c_str(), c.rtpPort, c.rtcpPort,
             iceCandidateTypeName(k.type), k.mdns);
    }
    Ice::Connect(d, controlling, false);
}

void MediaChannel::IceConnected(const IPaddr& local, uint16_t localRtp, uint16_t localRtcp, uint16_t remoteRtp,
                                const IPaddr& remote, uint16_t remoteRtcp, bool turn, const uint8_t* fingerprint,
                                size_t fingerprintLength, bool isControlling) {
    if (zero_address(local) || zero_address(remote)) return PostOutcome(MEDIA_OUTCOME_ICE_FAILED);
    if (log->LogOn(LOG_ICE)) {
        char l[64], r[64];
        IPaddr::to_str(l, sizeof(l), &local);
        IPaddr::to_str(r, sizeof(r), &remote);
        log->LogWrite("MediaChannel(%p,%d)::IceConnected %s:%d,%d -> %s:%d,%d remoteSetupRole=%d localSetupRole=%d "
                      "iceControlling=%d(%d)",
                      static_cast<void*>(this), number, l, localRtp, localRtcp, r, remoteRtp, remoteRtcp,
                      remoteSetupRole, localSetupRole, isControlling ? 1 : 0, controlling ? 1 : 0);
    }
    relayed = turn;
    (void)fingerprint, (void)fingerprintLength; // the channel keeps the signalled text's bytes
    // The role may have changed during the checks, so the agent's final answer replaces the one
    // given to Connect.
    controlling = isControlling;
    // a fingerprint that is signalled but unreadable still asks for a handshake, which fails
    static const uint8_t unreadable = 0;
    const uint8_t* signalled = remoteFingerprint.empty() ? &unreadable : remoteFingerprint.data();
    // Null means that no fingerprint was signalled. A pointer with length 0 means that one was
    // signalled but could not be read.
    IceConnected(remote, remoteRtp, remoteRtcp, fingerprintSignalled ? signalled : nullptr, remoteFingerprint.size());
}

// The checks concluded on this pair: the one place where the channel's connect goes on.
void MediaChannel::IceConnected(const IPaddr& remote, uint16_t remoteRtp, uint16_t remoteRtcp,
                                const uint8_t* fingerprint, size_t fingerprintLength) {
    if (zero_address(remote) || zero_address(localAddr)) return PostOutcome(MEDIA_OUTCOME_ICE_FAILED);
    // Two copies on purpose: remoteAddr is where packets go and may be moved later by Latch, while
    // confirmedAddr keeps the address that the connect settled on.
    remoteAddr = confirmedAddr = remote;
    remoteRtpPort = confirmedPort = remoteRtp;
    remoteRtcpPort = remoteRtcp;
    // Audio gets the higher service value. A peer at the local address needs none, as its packets
    // do not leave the host.
    if (!(remote == localAddr) && rtpSocket) rtpSocket->SetQoS(mediaType == MEDIA_TYPE_AUDIO ? 2 : 1);
    TransportConnected(fingerprint, fingerprintLength);
}

// Reports through the loop, so the session gets its callback after the call that led here has
// returned. postedRuns counts the runs still due, and NothingRemains waits for them, so the
// channel is not deleted with one pending.
void MediaChannel::PostOutcome(int code) {
    outcome = code;
    postedRuns++;
    iomux->SetExec(this, nullptr);
}

void MediaChannel::IoExec(void*) {
    // Counted down before FinishIfDone, which needs to see 0. If a result and the end of
    // Disconnect are both posted, the first run finds 1 left and only the second can finish. A
    // result that is overtaken by Disconnect is not reported.
    postedRuns--;
    if (disconnecting) return FinishIfDone();
    outcomeReported = true;
    if (outcome == MEDIA_OUTCOME_OK) ActivateMediaConfig();
    session->ChannelConnectResult(this, outcome, errorReport.get());
}

void MediaChannel::ActivateMediaConfig() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p): activateMediaConfig disconnecting=%d media=%d",
         static_cast<void*>(this), disconnecting ? 1 : 0, mediaType);
    if (disconnecting) return;
    mediaInactive = false;
    if (mediaType <= MEDIA_TYPE_VIDEO && !noRtcpComponent) rtcpTimer.Start(RTCP_REPORT_MS);
    // a new report period
    lastOwnLossWord = 0;
    // Cleared so that the new period's first report is compared with zero and not with figures
    // from an earlier connection.
    lastReportedRtt = lastReportedJitter = 0;
    lastReportedLost = 0;
    // Digits queued while media was inactive start now. The other two tests avoid starting a
    // second run while an event is already being sent.
    if (dtmfCount && !dtmfPacket && !dtmfTimer.IsRunning()) SendDtmfPacket();
    if (mediaType == MEDIA_TYPE_AUDIO && !zero_address(remoteAddr))
        recording->Start(remoteAddr, static_cast<uint16_t>(remoteCoder), sendPt, dtmfSendPt, dtmfRecvPt);
}

// Cuts the gathering short so the session need not wait for slow servers. A call before
// initialization is only remembered in gatheringCut and takes effect in GatherHost.
void MediaChannel::EndGathering() {
    gatheringCut = true;
    if (!initialized || gatheringEnded || disconnecting) return;
    iceAbortStun();
    // Tested once more because stopping STUN may already have completed the gathering through
    // iceInitialized.
    if (turn && !gatheringEnded) turn->Abandon();
}

// Ends the connectivity checks but leaves the sockets and media state alone, so this is no
// substitute for Disconnect.
void MediaChannel::DisconnectIcePath() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::disconnectIcePath disc=%d", static_cast<void*>(this), 0);
    iceAbortConnect(ICE_ABORT_PATH_FOUND);
    outcomeReported = true;
}

// Begins an asynchronous end; a second call does nothing. Protocols are stopped first and sockets
// last. The channel stays alive until its sockets, lookups, TURN client, recording upload and
// posted runs are finished, and FinishIfDone then hands it to the session.
void MediaChannel::Disconnect(const MediaConfig*, int reason) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::disconnect reason=%d", static_cast<void*>(this), reason);
    if (disconnecting) return;
    supervision.CheckNoMedia(Now8());
    iceAbortConnect(reason);
    iceTimer.Cancel();
    timers.CancelOnDisconnect();
    firTimer.Cancel();
    AbortDtls();
    if (turn) turn->Release(); // its last messages leave before the sockets close
    if (sctp) sctp->Stop();
    outcomeReported = true;
    recording->Close();
    // Comes after the ICE, DTLS, TURN and SCTP teardown because iceSendto discards messages once
    // it is true, and before the closes so that their callbacks count towards the end.
    disconnecting = true;
    StartClose(rtpClose, rtpSocket.get());
    StartClose(rtcpClose, rtcpSocket.get());
    StartClose(mcClose, mcSocket.get());
    if (listener) listener->Shutdown();
    if (stream) stream->Shutdown();
    // the end is reported from the loop, never inside the session's own call
    postedRuns++;
    iomux->SetExec(this, nullptr);
}

void MediaChannel::StartClose(std::unique_ptr<CloseSocket>& task, ISocket* socket) {
    if (!socket) return;
    char text[64] = "";
    // Stays 0 if GetLocalAddress fills in nothing, which is then read as an unbound socket.
    uint16_t port = 0;
    socket->GetLocalAddress(text, sizeof(text), &port);
    if (!port) {
        socket->Shutdown(); // nothing waits on an unbound socket
        return;
    }
    task = std::make_unique<CloseSocket>(this, socket, address_port(address, port, ipv6));
    task->Start();
}

void MediaChannel::CloseSocketComplete(CloseSocket* task) {
    // Read first, because the resets below delete the task.
    ISocket* target = task->Target();
    if (task == rtpClose.get()) rtpClose.reset();
    if (task == rtcpClose.get()) rtcpClose.reset();
    if (task == mcClose.get()) mcClose.reset();
    // Only a socket that is still held is shut down; the comparison does not touch the target,
    // which may have been deleted meanwhile.
    for (ISocket* s : {rtpSocket.get(), rtcpSocket.get(), mcSocket.get()})
        if (s && s == target) s->Shutdown();
}

// Lists what may still call back into this channel. A new asynchronous member has to be added here
// and must lead to FinishIfDone when it ends; otherwise the channel is deleted too early or not at
// all.
bool MediaChannel::NothingRemains() const {
    for (const auto& l : stunLookups)
        if (l) return false;
    return !rtpSocket && !rtcpSocket && !mcSocket && !listener && !stream && !rtpClose && !rtcpClose && !mcClose &&
           postedRuns == 0 && (!turn || turn->Settled()) && !recording->Uploading();
}

// The object may be gone on return, so this has to be the last thing a caller does.
void MediaChannel::FinishIfDone() {
    if (disconnecting && NothingRemains()) session->ChannelDisconnected(this); // deletes this
}

// The one place where the channel's sockets are deleted, except for those it replaces itself. Each
// is recognised by its pointer, and its member is cleared so that NothingRemains can become true.
void MediaChannel::SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p,%p)::SocketShutdown %d startPort %d", static_cast<void*>(this),
         static_cast<void*>(socket), static_cast<int>(reason), static_cast<int>(nextPort));
    if (socket == rtpSocket.get()) {
        rtpSocket.reset();
        // Part of the port search and not of the end: the port was given back on purpose, so a
        // fresh socket is bound at the nextPort that SocketBindResult chose.
        if (!disconnecting && rtpBindPending) {
            rtpSocket.reset(udp->CreateSocket(iomux, this, log, ipv6));
            BindRtp();
            return;
        }
    } else if (socket == rtcpSocket.get()) {
        rtcpSocket.reset();
    } else if (socket == mcSocket.get()) {
        mcSocket.reset();
    } else if (socket == listener.get()) {
        listener.reset();
    } else if (socket == stream.get()) {
        stream.reset();
    } else {
        delete socket; // a connection refused or replaced
    }
    FinishIfDone();
}

void MediaChannel::SocketListenResult(ISocket* socket, const char* remote, uint16_t port) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p,%p)::SocketListenResult %s:%d", static_cast<void*>(this),
         static_cast<void*>(socket), remote ? remote : "", port);
    if (disconnecting) {
        // A null user refuses the connection, as nothing may be opened during the shutdown.
        socket->Accept(nullptr);
        return;
    }
    if (stream) {
        // only one connection at a time: the new one replaces it
        ISocket* old = stream.release();
        old->Shutdown(); // its SocketShutdown deletes it
    }
    // Stream data arrives without a source address, so the peer is noted here and passed on with
    // each frame.
    streamAddr = IPaddr::from_str(remote ? remote : "");
    streamPort = port;
    socket->Accept(this);
}

void MediaChannel::SocketAcceptComplete(ISocket* socket) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p,%p): SocketAcceptComplete", static_cast<void*>(this),
         static_cast<void*>(socket));
    stream.reset(socket);
    // The end may have begun between accepting and completion. The socket is owned by then, so its
    // shutdown result deletes it in the usual way.
    if (disconnecting) {
        stream->Shutdown();
        return;
    }
    if (!streamBuffer) streamBuffer = std::make_unique<uint8_t[]>(BUFFER_SIZE);
    // A new connection starts with a length header, even if the replaced one stopped in the middle
    // of a frame.
    streamAwaitsHeader = true;
    stream->Recv(streamHeader, sizeof(streamHeader), false);
}

void MediaChannel::SocketConnectComplete(ISocket*) {
    // the TURN-over-TCP connections join here
}

void MediaChannel::SocketSendResult(ISocket*) {
    if (disconnecting) return;
    if (UMedia* user = session->MediaUser()) {
        if (mediaType == MEDIA_TYPE_APPSHARING)
            user->MediaSctpSendResult(session->MediaSession());
        else
            user->MediaRtpSendResult(session->MediaSession());
    }
}

// The stream alternates between a two-byte length and a body of that length. streamAwaitsHeader
// tells which of them the next receive is for, so it must be set before this is called.
void MediaChannel::Stream4571Next() {
    if (streamAwaitsHeader)
        stream->Recv(streamHeader, sizeof(streamHeader), false);
    else
        stream->Recv(streamBuffer.get(), read16(streamHeader), false);
}

void MediaChannel::SocketRecvResult(ISocket* socket, void* buffer, size_t length) {
    if (socket != stream.get() || disconnecting) return;
    if (streamAwaitsHeader) {
        if (length != sizeof(streamHeader)) return;
        size_t frame = read16(streamHeader);
        if (frame > BUFFER_SIZE) {
            // a frame larger than the buffer cannot be carried: the connection goes
            ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::SocketRecvResult frame of %u bytes, closing",
                 static_cast<void*>(this), static_cast<unsigned>(frame));
            stream->Shutdown();
            return;
        }
        // A frame of length 0 has no body, so the flag stays and the next read is another header.
        if (frame) streamAwaitsHeader = false;
        Stream4571Next();
        return;
    }
    // Set before the frame is delivered, so the state is already right if handling it brings in a
    // new connection.
    streamAwaitsHeader = true;
    MediaRecvEvent(socket, static_cast<uint8_t*>(buffer), length, streamAddr, streamPort);
    // Handling the frame may have closed or replaced the stream, so the next read is started only
    // if this one is still current.
    if (stream && socket == stream.get() && !disconnecting) Stream4571Next();
}

void MediaChannel::SocketRecvFromResult(ISocket* socket, void* buffer, size_t length, const IPaddr& source,
                                        uint16_t port) {
    if (disconnecting) return;
    auto* data = static_cast<uint8_t*>(buffer);
    if (socket == rtpSocket.get() || socket == mcSocket.get()) {
        if (length) MediaRecvEvent(socket, data, length, source, port);
    } else if (socket == rtcpSocket.get()) {
        if (length) MediaRtcpRecvEvent(socket, data, length, source, port);
    } else {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p,%p,%d)::SocketRecvFromResult unknown socket recv=%d Media=%s",
             static_cast<void*>(this), static_cast<void*>(socket), number, static_cast<int>(length),
             media_name(mediaType));
        return;
    }
    // Tested again because handling the datagram may have led to Disconnect, and a new receive
    // would then hold up the close.
    if (disconnecting) return;
    // Each receive is good for one datagram. The next is started only now, since it writes into
    // the buffer that was just being read.
    if (socket == rtpSocket.get() || socket == mcSocket.get())
        socket->Recv(rtpBuffer.get(), BUFFER_SIZE, true);
    else if (socket == rtcpSocket.get())
        socket->Recv(rtcpBuffer.get(), BUFFER_SIZE, true);
}

void MediaChannel::TimerOnTimeout(ITimer* timer) {
    if (timer == &iceTimer) {
        iceTimerOnTimeout();
    } else if (timer == &rtcpTimer) {
        // The timer fires once per start, so it is started again before the report is sent.
        rtcpTimer.Start(RTCP_REPORT_MS);
        SendSenderReport();
    } else if (timer == &firTimer) {
        if (!firPending) return;
        // firCount is 0 after a new request, so the tests see 0, 1, 2, 3 and 4. The fifth repeat
        // clears firPending and is still sent, but does not start the timer again.
        if (firCount++ >= 4) firPending = false;
        SendFullIntraRequest(true);
    } else if (timer == &dtmfTimer) {
        SendDtmfPacket();
    } else if (timer == &dtlsRtpTimer) {
        dtlsRtp->dtlsTimeout();
    } else if (timer == &dtlsRtcpTimer) {
        if (dtlsRtcp) dtlsRtcp->dtlsTimeout();
    }
}

// Sending

bool MediaChannel::HasTransport() const {
    if (tcpMode) return stream != nullptr;
    return rtpSocket && !zero_address(remoteAddr) && remoteRtpPort;
}

void MediaChannel::Transmit(bool rtcpPath, const uint8_t* data, size_t length) {
    // A relayed path takes the packet whole; the rest applies to direct sending only.
    if (TurnTransmit(rtcpPath, data, length)) return;
    if (rtcpPath && !rtcpMux) {
        if (rtcpSocket && remoteRtcpPort >= 2) rtcpSocket->SendTo(data, length, remoteAddr, remoteRtcpPort);
        return;
    }
    if (tcpMode) {
        if (!stream || length > 0xFFFF) return;
        // Slightly larger than BUFFER_SIZE, so a full packet that grew by up to 16 bytes before it
        // got here still fits. A longer one is dropped.
        uint8_t framed[2 + BUFFER_SIZE + 16];
        if (length > sizeof(framed) - 2) return;
        write16(framed, static_cast<uint16_t>(length));
        std::memcpy(framed + 2, data, length);
        stream->Send(framed, length + 2);
        return;
    }
    // RTCP gets here only when it shares the RTP port. It asks for a port of at least 2, as the
    // separate RTCP path does, while RTP accepts 1.
    if (rtpSocket && remoteRtpPort >= (rtcpPath ? 2 : 1)) rtpSocket->SendTo(data, length, remoteAddr, remoteRtpPort);
}

void MediaChannel::RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                           bool marker) {
    // Simulated loss. With 10 percent, nine packets pass and the tenth is dropped. If r is then 2,
    // the next two go as well and allowed restarts at 30; those two use it down to 28, so 27 pass
    // before the next drop, three lost in thirty.
    if (dropTx.percent) {
        dropTx.allowed--;
        if (dropTx.further > 0 || dropTx.allowed <= 0) {
            Debug::GetInstance()->printf(
                "MediaChannel(%p)::RtpSend drop message len=%d seq=%d ts=%u media=%s numAllowPackets=%d "
                "dropSeveral=%d",
                static_cast<void*>(this), static_cast<int>(length), sendSeq, timestamp, media_name(mediaType),
                dropTx.allowed, static_cast<int>(dropTx.further));
            if (dropTx.further > 0) {
                dropTx.further--;
            } else {
                uint32_t r = random_number() & 3;
                dropTx.further = r;
                // The dropped packets used no sequence numbers, so the next one sent skips r + 1
                // of them; otherwise the peer would not notice the loss.
                pendingSkip = static_cast<uint16_t>(r + 1);
                dropTx.allowed = static_cast<int32_t>((100 / dropTx.percent) * (r + 1));
            }
            return;
        }
    }
    if (!HasTransport() || length > BUFFER_SIZE - RTP_HEADER_SIZE) return;
    if (dtmfWindow) {
        // Voice inside a digit's time window is held back. Signed differences keep this right when
        // timestamps wrap. With dtmfTimestamp 1000 and a window of 1760, voice stamped 1000 to
        // 2760 is dropped and 2761 closes the window; voice from before the event still passes.
        if (static_cast<int32_t>(dtmfTimestamp + dtmfWindow - timestamp) < 0)
            dtmfWindow = 0;
        else if (static_cast<int32_t>(timestamp - dtmfTimestamp) >= 0)
            return; // no voice during the event
    }
    // sequenceAdvance skips numbers for the endpoint and pendingSkip for simulated loss. From 100,
    // with an advance of 0 and a skip of 3, the packet gets 104. The cast wraps at 65536.
    sendSeq = static_cast<uint16_t>(sendSeq + sequenceAdvance + pendingSkip + 1);
    pendingSkip = 0;
    uint8_t packet[BUFFER_SIZE];
    rtp_write_header(packet, marker, static_cast<uint8_t>(sendPt & 0x7F), sendSeq, timestamp, ssrc);
    if (length) std::memcpy(packet + RTP_HEADER_SIZE, payload, length);
    packetsSent++;
    octetsSent += static_cast<uint32_t>(length);
    // Links the local clock with the timestamps of the stream, so SendDtmfPacket can stamp a digit
    // on the same time line as the voice.
    if (!timestampOffsetValid && sendPt != PT_COMFORT_NOISE) {
        timestampOffset = Now8() * clockMultiplier - timestamp;
        timestampOffsetValid = true;
    }
    // Recorded before SendRtpPacket takes the packet, so the recording gets it as it was built
    // here.
    recording->RecordSent(packet, RTP_HEADER_SIZE + length);
    SendRtpPacket(packet, RTP_HEADER_SIZE, RTP_HEADER_SIZE + length);
}

void MediaChannel::RtcpSend(const uint8_t* given, size_t length) {
    if (!given || length < 4) return;
    // The RTCP length field counts 32-bit words less one: a value of 4 means 20 bytes. Bytes
    // handed in beyond that are not sent.
    size_t size = (static_cast<size_t>(read16(given + 2)) + 1) * 4;
    if (size > length || size > BUFFER_SIZE) return; // the header claims more than was handed in
    if (rtcpMux || noRtcpComponent) {
        if (tcpMode ? !stream : (!rtpSocket || remoteRtpPort < 2)) return;
    } else if (!rtcpSocket || remoteRtcpPort < 2) {
        return;
    }
    uint8_t packet[BUFFER_SIZE];
    std::memcpy(packet, given, size);
    // The SSRC fields are overwritten in the copy, whatever the caller put there. For picture loss
    // (206, format 1) the media source is the peer at offset 8. For a full intra request (206,
    // format 4) that field is 0, and the peer goes into the first entry at offset 12.
    uint8_t type = packet[1], fmt = packet[0] & 0x0F;
    if (type == 192 && size >= 8) {
        write32(packet + 4, ssrc);
    } else if (type == 206 && fmt == 1 && size >= 12) {
        write32(packet + 4, ssrc);
        write32(packet + 8, recv.remoteSsrc);
    } else if (type == 206 && fmt == 4 && size >= 16) {
        write32(packet + 4, ssrc);
        write32(packet + 8, 0);
        write32(packet + 12, recv.remoteSsrc);
    }
    if (!SendRtcpPacket(packet, size))
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::RtcpSend SRTCP Encryption failed", static_cast<void*>(this));
}

// Builds one compound packet: a sender report with one reception block in bytes 0 to 51, then a
// source description. Nothing is sent, and no statistics are raised, until the path that RTCP uses
// has a peer port or a stream.
void MediaChannel::SendSenderReport() {
    if (rtcpMux || noRtcpComponent) {
        if (tcpMode ? !stream : (!rtpSocket || remoteRtpPort < 2)) return;
    } else if (!rtcpSocket || remoteRtcpPort < 2) {
        return;
    }
    uint32_t now = Now8();
    uint8_t p[128 + 256] = {};
    p[0] = 0x81;
    p[1] = 200;
    // Thirteen words less one, which is 52 bytes: 28 for the header and sender part and 24 for the
    // reception block.
    write16(p + 2, 12);
    write32(p + 4, ssrc);
    // Offset 10 is the middle of the NTP timestamp, the part a peer echoes in its reports, in
    // units of 1/65536 second. One second is 8000 ticks, and 8000 * 8192 / 1000 is 65536. The
    // 64-bit product prevents overflow.
    write32(p + 10, static_cast<uint32_t>(uint64_t{now - creation} * 8192 / 1000));
    write32(p + 16, now * clockMultiplier);
    write32(p + 20, packetsSent);
    write32(p + 24, octetsSent);
    write32(p + 28, recv.remoteSsrc);
    // The share of lost packets in 256ths, over everything received so far: 5 lost against 100
    // received gives 12. More late packets than gaps can make the count negative, and the fraction
    // is then 0.
    uint32_t fraction = 0;
    if (recv.cumulativeLost > 0 && recv.packetsReceived)
        fraction = static_cast<uint32_t>(uint64_t(recv.cumulativeLost) * 256 / recv.packetsReceived) & 0xFF;
    uint32_t lossWord = fraction << 24 | (static_cast<uint32_t>(recv.cumulativeLost) & 0xFFFFFF);
    write32(p + 32, lossWord);
    write32(p + 36, recv.highestSeq);
    write32(p + 40, recv.jitter);
    write32(p + 44, recv.lsr);
    // Time since the peer's last report, in the same units of 1/65536 second, or 0 if there was
    // none. The peer subtracts it to find the round trip.
    write32(p + 48, recv.lsr ? static_cast<uint32_t>(uint64_t{now - recv.lsrArrival} * 8192 / 1000) : 0);
    // SDES: CNAME, NAME and TOOL
    std::string cname = "client@" + address;
    // An item's length has one byte, so 255 is the most it can say. This limit also keeps the
    // whole packet within the array.
    if (cname.size() > 255) cname.resize(255);
    size_t c = cname.size();
    p[52] = 0x81;
    p[53] = 202;
    write32(p + 56, ssrc);
    p[60] = 1;
    p[61] = static_cast<uint8_t>(c);
    std::memcpy(p + 62, cname.data(), c);
    size_t at = 62 + c;
    p[at] = 2;
    p[at + 1] = 6;
    std::memcpy(p + at + 2, "client", 6);
    at += 8;
    p[at] = 6;
    p[at + 1] = 11;
    std::memcpy(p + at + 2, "quorvalinde", 11);
    at += 13;
    p[at++] = 0; // END
    // Rounds up to whole words; the array starts zeroed, so the padding is zero. With a name of 15
    // characters, at is 99, end is 100, and the length field becomes 48 / 4 - 1 = 11.
    size_t end = (at + 3) & ~size_t{3};
    write16(p + 54, static_cast<uint16_t>((end - 52) / 4 - 1));
    if (!SendRtcpPacket(p, end))
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::TimerOnTimeout SRTCP Encryption failed",
             static_cast<void*>(this));
    // Makes the next RtpSend measure the offset anew, so drift between the two clocks is limited
    // to one report period.
    timestampOffsetValid = false;
    // The session hears of its own reception only when the loss figures change; jitter alone
    // raises no event. remote is 0 here and 1 for the figures that the peer reports.
    if (lossWord != lastOwnLossWord) {
        lastOwnLossWord = lossWord;
        auto s = std::make_unique<RtcpStatistics>();
        s->remote = 0;
        s->lost = static_cast<uint32_t>(recv.cumulativeLost) & 0xFFFFFF;
        s->jitter = recv.jitter;
        s->roundTrip = 0;
        session->EventReceived(MEDIA_EVENT_STATISTICS, std::move(s));
    }
}

void MediaChannel::SendFullIntraRequest(bool retransmission) {
    if (!retransmission)
        Debug::GetInstance()->printf("MediaChannel(%p)::SendFullIntraRequest %d retx=%d timer=%d",
                                     static_cast<void*>(this), firSeq, static_cast<int>(firCount),
                                     firTimer.IsRunning() ? 1 : 0);
    firTimer.Cancel();
    uint8_t p[20] = {0x84, 206, 0, 4};
    write32(p + 4, ssrc);
    write32(p + 12, recv.remoteSsrc);
    // A repeat must carry the number of the request it repeats, so the peer can tell it from a new
    // one. If firSeq is 7, the request sends 7 and leaves 8, and the repeats send 8 - 1. The cast
    // makes 0 - 1 into 255.
    p[16] = static_cast<uint8_t>(firSeq - (retransmission ? 1 : 0));
    RtcpSend(p, sizeof(p));
    if (!retransmission) {
        firPending = true;
        firSeq++;
        firCount = 0;
    }
    if (firPending) firTimer.Start(FIR_REPEAT_MS);
}

// Takes digits that have an event code and drops one that finds the queue full. The payload type
// applies to the whole queue, including digits already waiting. Sending starts at once only if
// media is active and no event is running.
void MediaChannel::QueueDtmf(char digit, uint8_t payloadType) {
    int event = rtp_dtmf_event(digit);
    if (event < 0 || dtmfCount >= dtmfQueue.size()) return;
    dtmfQueue[dtmfCount++] = static_cast<uint8_t>(event);
    dtmfSendPt = payloadType;
    if (!mediaInactive && !dtmfPacket && !dtmfTimer.IsRunning()) SendDtmfPacket();
}

// One event: three packets of 960 (the first with the marker), 20, 20 and 40 ms apart, three end
// packets of 1040, 20 ms apart, then the next event 20 ms on.
void MediaChannel::SendDtmfPacket() {
    static const unsigned waits[] = {20, 20, 40, 20, 20, 20, 20};
    if (!dtmfCount) {
        dtmfPacket = 0;
        return;
    }
    // dtmfPacket is the number of the packet within the event, 1 to 6, and 0 when idle. On
    // reaching 7 the finished digit leaves the queue, and the next one starts as packet 1 in the
    // same call.
    int step = ++dtmfPacket;
    if (step == 7) {
        for (size_t i = 1; i < dtmfCount; i++) dtmfQueue[i - 1] = dtmfQueue[i];
        dtmfCount--;
        dtmfPacket = 0;
        if (!dtmfCount) return;
        step = ++dtmfPacket;
    }
    if (step == 1) {
        // The present time on the voice stream's own time line. It is set for the first packet
        // only, as the others must repeat the event's start time.
        dtmfTimestamp = Now8() * clockMultiplier - (timestampOffsetValid ? timestampOffset : 0);
        // 1760 units at 8 kHz are 220 ms, during which RtpSend holds back voice; clockMultiplier
        // scales this to the codec's clock.
        dtmfWindow = clockMultiplier * (960u + 800u);
    }
    // Started before the transport check, so queued digits run out at their normal pace even when
    // they cannot be sent.
    dtmfTimer.Start(waits[step - 1]);
    if (!HasTransport()) return;
    RtpEvent e;
    e.event = dtmfQueue[0];
    e.end = step >= 4;
    e.duration = e.end ? 1040 : 960;
    uint8_t packet[RTP_HEADER_SIZE + RTP_EVENT_SIZE];
    // Each packet gets a new number, repeated end packets too; only the timestamp ties them
    // together.
    sendSeq++;
    rtp_write_header(packet, step == 1, dtmfSendPt & 0x7F, sendSeq, dtmfTimestamp, ssrc);
    rtp_write_event(packet + RTP_HEADER_SIZE, e);
    SendRtpPacket(packet, RTP_HEADER_SIZE, sizeof(packet));
}

// Receiving

void MediaChannel::MediaRecvEvent(ISocket* socket, const uint8_t* data, size_t length, const IPaddr& source,
                                  uint16_t port) {
    if (!length) return;
    // These start as the plain socket addresses. For relayed data TurnReceive can replace them,
    // together with data and length, by what the relay wrapped; true means that nothing is left to
    // handle.
    IPaddr from = source, at = localAddr;
    uint16_t fromPort = port, atPort = rtpPort, channel = 0;
    if (TurnReceive(TURN_COMPONENT_RTP, &data, &length, &from, &fromPort, &at, &atPort, &channel)) return;
    // One port carries several protocols, told apart by the first byte: 0 and 1 are STUN, 20 to 63
    // DTLS, and 128 upwards RTP or RTCP. What fits none of these is dropped.
    if (data[0] < 2 && iceStunRecv(socket, from, fromPort, atPort, at, data, length, channel)) return;
    if (data[0] < 128) {
        if (data[0] >= 20 && data[0] < 64) dtlsRtp->dtlsRecv(data, length, from, fromPort);
        return;
    }
    if (rtcpMux && rtp_is_rtcp(data, length)) {
        if (rtcpSocket) MediaRtcpRecvEvent(socket, data, length, from, fromPort);
        return;
    }
    // Unprotecting and stripping the padding change the packet in place, which the caller's const
    // data does not allow.
    uint8_t copy[BUFFER_SIZE];
    if (length > sizeof(copy)) return;
    std::memcpy(copy, data, length);
    ProcessRtp(copy, length, from, fromPort);
}

// SRTP is taken from the selected pair's source, and while the latch watches from a new address on
// the peer's port; a stranger's packets are neither tried nor counted as failures.
bool MediaChannel::FromSelectedPair(const IPaddr& source, uint16_t port) {
    if (port == remoteRtpPort && (source == remoteAddr || latchWatch)) return true;
    strangerPackets++;
    if (log->LogOn(LOG_MEDIA_CHANNEL)) {
        char text[48];
        IPaddr::to_str(text, sizeof(text), &source);
        log->LogWrite("MediaChannel(%p)::mediaRecvEvent packet %u from %s:%d dropped: not the peer",
                      static_cast<void*>(this), strangerPackets, text, port);
    }
    return false;
}

bool MediaChannel::Latch(const IPaddr& source, uint16_t port, uint32_t packetSsrc) {
    // Decides whether the packet may be used and whether the peer has moved to a new address. Once
    // watching has ended, packets pass without a check here.
    if (!latchWatch) return true;
    if (!(source == remoteAddr) && port == remoteRtpPort) {
        uint32_t threshold = (recv.remoteSsrc == 0 && source == confirmedAddr && port == confirmedPort) ? 10 : 4;
        if (source == latchAddr && port == latchPort && packetSsrc == latchSsrc) {
            // With threshold 4, the first packet from a new address passes and sets the count to
            // 2, the second and third are refused at 3 and 4, and the fourth reaches 5 and moves
            // remoteAddr. With threshold 10 it takes ten packets. A change of source or SSRC
            // starts over.
            if (++latchCount <= threshold) return false;
            char from[48], to[48];
            IPaddr::to_str(from, sizeof(from), &remoteAddr);
            IPaddr::to_str(to, sizeof(to), &source);
            Debug::GetInstance()->printf("mediaAddr changed %s:%d %s:%d", from, remoteRtpPort, to, port);
            remoteAddr = source;
            remoteRtpPort = port;
            latchCount = 1;
            // Keeps the watch on after a move, so the peer can be followed again.
            latchSticky = true;
            return true;
        }
        latchAddr = source;
        latchPort = port;
        latchSsrc = packetSsrc;
        latchCount = 2;
        return true;
    }
    // A packet that is no candidate for a move ends the watch, unless the address has already
    // moved once.
    if (!latchSticky) latchWatch = false;
    return true;
}

void MediaChannel::ProcessRtp(uint8_t* data, size_t length, const IPaddr& source, uint16_t port) {
    if (!endpoint || mediaInactive || length < RTP_HEADER_SIZE || (data[0] & 0xC0) != 0x80) return;
    uint16_t seq = read16(data + 2);
    // Simulated loss comes before the statistics, so a dropped packet later shows up as a real gap
    // would. Audio loses single packets: with 5 percent, every twentieth. Other media lose bursts
    // of one to four.
    if (dropRx.percent) {
        dropRx.allowed--;
        if (mediaType == MEDIA_TYPE_AUDIO) {
            if (dropRx.allowed <= 0) {
                Debug::GetInstance()->printf("MediaChannel(%p)::mediaRecvEvent drop message len=%d seq=%u "
                                             "numAllowPackets=%d",
                                             static_cast<void*>(this), static_cast<int>(length), seq, dropRx.allowed);
                dropRx.allowed = static_cast<int32_t>(100 / dropRx.percent);
                return;
            }
        } else if (dropRx.further > 0 || dropRx.allowed <= 0) {
            Debug::GetInstance()->printf("MediaChannel(%p)::mediaRecvEvent drop message len=%d seq=%u "
                                         "numAllowPackets=%d dropSeveral=%d",
                                         static_cast<void*>(this), static_cast<int>(length), seq, dropRx.allowed,
                                         static_cast<int>(dropRx.further));
            if (dropRx.further > 0) {
                dropRx.further--;
            } else {
                uint32_t r = random_number() & 3;
                dropRx.further = r;
                // at least one packet passes before the next burst
                dropRx.allowed = static_cast<int32_t>((100 / dropRx.percent) * (r ? r : 1));
            }
            return;
        }
    }
    if (encrypted && !tcpMode && !FromSelectedPair(source, port)) return;
    if (!UnprotectRtp(data, &length)) return;
    // The last byte says how much padding to remove: 4 turns 180 bytes into 176. More padding than
    // there is payload makes the packet invalid. The flag is cleared so that the header agrees
    // with the shorter length.
    if (data[0] & 0x20) {
        uint8_t pad = data[length - 1];
        if (pad > length - RTP_HEADER_SIZE) return;
        length -= pad;
        data[0] &= static_cast<uint8_t>(~0x20);
    }
    RtpPacket packet;
    if (!rtp_read(data, length, &packet)) return;
    if (!Latch(source, port, packet.ssrc)) return;
    // A new SSRC starts a new sequence. Setting the highest number to one less than this packet's
    // makes it count as in order, and clearing arrivalSeen keeps jitter from being measured across
    // the change.
    if (packet.ssrc != recv.remoteSsrc) {
        recv.remoteSsrc = packet.ssrc;
        recv.highestSeq = static_cast<uint16_t>(seq - 1);
        recv.jitter = 0;
        recv.arrivalSeen = false;
        recv.lsr = recv.lsrArrival = 0;
    } else if (recv.highestSeq == 0) {
        recv.highestSeq = static_cast<uint16_t>(seq - 1);
    }
    recv.packetsReceived++;
    supervision.Received();
    // The signed 16-bit difference survives the wrap: from 65535 to 0 is 1. In order is 1, a gap
    // is 2 or more, and a late or repeated packet is 0 or less.
    auto d = static_cast<int16_t>(seq - static_cast<uint16_t>(recv.highestSeq));
    if (d != 1 && !packet.marker) {
        if (d >= 2) {
            // From 5 to 8 the difference is 3, so two packets are lost. A jump of 10 or more
            // counts as one loss, though supervision gets its full size. A gap before a packet
            // with the marker is not counted.
            uint32_t lost = d >= 10 ? 1 : static_cast<uint32_t>(d - 1);
            recv.cumulativeLost += static_cast<int32_t>(lost);
            supervision.Gap(static_cast<uint32_t>(d - 1));
        } else if (seq != recv.lastSeqs[seq % 4]) {
            // A late packet fills a gap that was counted earlier. The four last numbers are kept
            // by their remainder, so a repeat of a recent packet is recognised and changes
            // nothing.
            recv.cumulativeLost--;
            supervision.Late();
        }
    }
    recv.lastSeqs[seq % 4] = seq;
    recv.highestSeq = seq;
    lastRecvPt = packet.payloadType;
    // 0 names no telephone-event type (it is G.711 u-law's)
    bool dtmf =
        dtmfRecvPt && (packet.payloadType == dtmfRecvPt || (dtmfSendPt && packet.payloadType == (dtmfSendPt & 0x7F)));
    if (dtmf) {
        if (packet.length < RTP_EVENT_SIZE) return;
        RtpEvent e;
        rtp_read_event(packet.payload, packet.length, &e);
        char digit = rtp_dtmf_digit(e.event);
        UMedia* user = session->MediaUser();
        // The packets of one digit share a timestamp, so a new one marks a new digit. The user
        // hears of its start once and of its end once, although the end usually arrives several
        // times.
        if (!e.end && packet.timestamp != dtmfEventStart) {
            dtmfEventStart = packet.timestamp;
            dtmfEndReported = false;
            Debug::GetInstance()->printf("MediaChannel(%p)::mediaRecvEvent received rtpDtmf start %c",
                                         static_cast<void*>(this), digit ? digit : '?');
            if (digit && user) user->MediaRtpDtmfNearStart(digit);
        } else if (e.end && packet.timestamp == dtmfEventStart && !dtmfEndReported) {
            dtmfEndReported = true;
            Debug::GetInstance()->printf("MediaChannel(%p)::mediaRecvEvent received rtpDtmf %c",
                                         static_cast<void*>(this), digit ? digit : '?');
            if (digit && user) user->MediaRtpDtmfNear(digit);
        }
        // Digits stop here and do not reach the endpoint, the jitter figures or the recording.
        return;
    }
    if (packet.payloadType == PT_COMFORT_NOISE) {
        Debug::GetInstance()->printf("MediaChannel(%p)::mediaRecvEvent Confort noise packet received!",
                                     static_cast<void*>(this));
        session->EventReceived(
            MEDIA_EVENT_WARNING,
            std::make_unique<MediaEvent>(MEDIA_CODE_COMFORT_NOISE, "Confort Noise packet received", "RTP"));
        return;
    }
    uint32_t arrival = Now8() * clockMultiplier;
    if (recv.arrivalSeen) {
        // How much the spacing of two packets on arrival differs from their spacing when sent, in
        // codec clock units. It is then divided down to 8 kHz ticks, so 1600 means 200 ms for each
        // codec.
        auto diff = static_cast<int32_t>((packet.timestamp - recv.lastTimestamp) - (arrival - recv.lastArrival));
        uint32_t dd = static_cast<uint32_t>(diff < 0 ? -static_cast<int64_t>(diff) : diff) / clockMultiplier;
        if (dd > 1600) supervision.Delayed();
        auto j = static_cast<int32_t>(recv.jitter);
        // Moves the estimate a sixteenth of the way to the new value: from 0, a deviation of 160
        // gives 10.
        j += (static_cast<int32_t>(dd) - j) >> 4;
        recv.jitter = static_cast<uint32_t>(j);
    }
    recv.lastTimestamp = packet.timestamp;
    recv.lastArrival = arrival;
    recv.arrivalSeen = true;
    recording->RecordReceived(data, length);
    // The endpoint may call back into the session, which may call Connect. While this is set,
    // ReleaseEndpoint moves the running endpoint to retiredEndpoint and does not delete it under
    // its own call; it is destroyed once Recv has returned.
    endpointBusy = true;
    // Passes the number of packets missing before this one: a difference of 3 gives 2. For a late
    // packet it is negative.
    endpoint->Recv(packet.payload, packet.length, packet.timestamp, static_cast<int16_t>(d - 1), packet.marker);
    endpointBusy = false;
    retiredEndpoint.reset();
    if (!firstRtpReported && !disconnecting) {
        firstRtpReported = true;
        if (UMedia* user = session->MediaUser()) {
            char text[48];
            IPaddr::to_str(text, sizeof(text), &source);
            user->MediaRtpRecv(session->MediaSession(), text, port, ssrc, packet.payloadType);
        }
    }
}

void MediaChannel::ReleaseEndpoint() {
    if (endpointBusy)
        retiredEndpoint = std::move(endpoint);
    else
        endpoint.reset();
}

// Follows the steps of MediaRecvEvent for the other component, and also takes RTCP that arrived on
// the shared port.
void MediaChannel::MediaRtcpRecvEvent(ISocket* socket, const uint8_t* data, size_t length, const IPaddr& source,
                                      uint16_t port) {
    if (!length) return;
    IPaddr from = source, at = localAddr;
    uint16_t fromPort = port, atPort = rtcpPort, channel = 0;
    if (TurnReceive(TURN_COMPONENT_RTCP, &data, &length, &from, &fromPort, &at, &atPort, &channel)) return;
    if (data[0] < 2 && iceStunRecv(socket, from, fromPort, atPort, at, data, length, channel)) return;
    if (data[0] < 128) {
        if (data[0] >= 20 && data[0] < 64 && dtlsRtcp) dtlsRtcp->dtlsRecv(data, length, from, fromPort);
        return;
    }
    // On a shared port the peer's RTCP comes from its RTP port. Reports are accepted only from the
    // address in use now, so they follow a move made by Latch.
    uint16_t peerPort = rtcpMux ? remoteRtpPort : remoteRtcpPort;
    if (!(from == remoteAddr) || fromPort != peerPort) return;
    uint8_t copy[BUFFER_SIZE];
    if (length > sizeof(copy)) return;
    std::memcpy(copy, data, length);
    if (!UnprotectRtcp(copy, &length)) return;
    ProcessRtcp(copy, length);
}

void MediaChannel::ProcessRtcp(const uint8_t* data, size_t length) {
    if (length >= 9 && (data[0] & 0x20)) {
        uint8_t pad = data[length - 1];
        if (pad < length) length -= pad;
    }
    if (length < 4) return;
    size_t at = 0;
    while (length - at >= 4) {
        const uint8_t* p = data + at;
        size_t size = static_cast<size_t>(read16(p + 2)) * 4 + 4;
        // A packet that claims more than is left ends the walk; those before it have already been
        // handled. This also keeps at within length, so the subtraction in the loop condition
        // cannot wrap.
        if (size > length - at) break;
        at += size;
        uint8_t type = p[1], fmt = p[0] & 0x1F;
        switch (type) {
        case 200:
        case 201: {
            // Where the first reception block begins: a sender report has 20 bytes of sender data
            // that a receiver report lacks. Only the first block is read, and fmt is the number of
            // blocks here.
            size_t block = type == 200 ? 28 : 8;
            if (size < block) break; // a sender report cut short: skip it
            if (type == 200) {
                // Kept to be echoed in the next SendSenderReport, along with the time that has
                // passed since it arrived.
                recv.lsr = read32(p + 10);
                recv.lsrArrival = Now8();
            }
            if (!fmt || size < block + 24) break; // the report block lies beyond the packet: skip it
            const uint8_t* b = p + block;
            uint32_t lost = read32(b + 4) & 0xFFFFFF;
            uint32_t jitter = read32(b + 12);
            uint32_t lsr = read32(b + 16), dlsr = read32(b + 20);
            uint32_t rtt = lastReportedRtt;
            // Now, less when our report left, less how long the peer held it, in 1/65536 second:
            // 139322 - 100000 - 32768 is 6554, about 100 ms. If the peer has seen no report from
            // us, lsr is 0 and the last value stays.
            if (lsr) rtt = static_cast<uint32_t>(uint64_t{Now8() - creation} * 8192 / 1000) - lsr - dlsr;
            auto far = [](uint32_t a, uint32_t b, uint32_t limit) { return (a > b ? a - b : b - a) > limit; };
            // Small changes raise no event: the round trip must move by more than 32 units, about
            // half a millisecond, and jitter by more than 4. A change in the loss count is enough
            // by itself.
            if (far(rtt, lastReportedRtt, 32) || far(jitter, lastReportedJitter, 4) ||
                static_cast<int32_t>(lost) != lastReportedLost) {
                lastReportedRtt = rtt;
                lastReportedJitter = jitter;
                lastReportedLost = static_cast<int32_t>(lost);
                auto s = std::make_unique<RtcpStatistics>();
                s->remote = 1;
                s->lost = lost;
                s->jitter = jitter;
                s->roundTrip = rtt;
                session->EventReceived(MEDIA_EVENT_STATISTICS, std::move(s));
            }
            break;
        }
        case 202:
            break;
        case 203:
            ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent RTCP Bye message len=%d",
                 static_cast<void*>(this), static_cast<int>(size));
            break;
        case 205:
            if (fmt == 1 && size >= 16) {
                ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent NACK", static_cast<void*>(this));
                // The request counts if it comes from the known peer or names our own stream. The
                // list of missing packets after the first 12 bytes is passed on undecoded.
                if (read32(p + 4) == recv.remoteSsrc || read32(p + 8) == ssrc) {
                    auto n = std::make_unique<RtcpNack>();
                    n->fci.assign(p + 12, p + size);
                    session->EventReceived(MEDIA_EVENT_NACK, std::move(n));
                }
            } else {
                ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent unknown RTCP Message %x",
                     static_cast<void*>(this), type);
            }
            break;
        case 206:
            if (fmt == 1 || fmt == 2) {
                ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent %s", static_cast<void*>(this),
                     fmt == 1 ? "PLI" : "SLI");
                session->EventReceived(MEDIA_EVENT_PICTURE_LOSS, nullptr);
            } else if (fmt == 3) {
                ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent RPSI", static_cast<void*>(this));
            } else if (fmt == 4) {
                // Four words are the 20 bytes of a request with one entry; further entries take 8
                // bytes each.
                if (read16(p + 2) < 4) break;
                for (size_t e = 12; e + 8 <= size; e += 8) {
                    uint8_t seq = p[e + 4];
                    // The peer repeats a request under the same number, as SendFullIntraRequest
                    // does, so only a new number reaches the session. firReceived lets the first
                    // request through whatever its number is.
                    if (firReceived && seq == firSeqReceived) continue;
                    Debug::GetInstance()->printf("MediaChannel(%p)::mediaRtcpRecvEvent Full Intra Request received",
                                                 static_cast<void*>(this));
                    firReceived = true;
                    firSeqReceived = seq;
                    session->EventReceived(MEDIA_EVENT_FULL_INTRA_REQUEST, nullptr);
                }
            } else if (fmt == 15 && size >= 20 && std::memcmp(p + 12, "REMB", 4) == 0) {
                // The bandwidth is an exponent of 6 bits and a mantissa of 18. Bytes 0x05, 0x00
                // and 0x10 give exponent 1 and mantissa 65552, so 131104 bits per second. The
                // value is only logged.
                uint32_t exp = p[17] >> 2;
                uint32_t mantissa = (static_cast<uint32_t>(p[17] & 3) << 16) | read16(p + 18);
                ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent REMB %llu", static_cast<void*>(this),
                     static_cast<unsigned long long>(uint64_t{mantissa} << exp));
            } else {
                ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent unknown RTCP Message %x",
                     static_cast<void*>(this), type);
            }
            break;
        case 207:
            ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent XR", static_cast<void*>(this));
            break;
        default:
            ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent unknown RTCP Message %x",
                 static_cast<void*>(this), type);
        }
    }
}

// UMediaEndpoint

void MediaChannel::RtpRecvResult(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore,
                                 bool marker) {
    // Last step of the receive path: the endpoint hands its media back here, and it goes on to the
    // user. The user is asked for on each call, since the session may have none.
    if (UMedia* user = session->MediaUser())
        user->MediaRtpRecvResult(session->MediaSession(), payload, length, timestamp, lostBefore, marker);
}

void MediaChannel::RtpSendResult() {
    if (UMedia* user = session->MediaUser()) user->MediaRtpSendResult(session->MediaSession());
}

void MediaChannel::SctpRecvResult(const uint8_t* data, size_t length) {
    if (UMedia* user = session->MediaUser()) user->MediaSctpRecvResult(session->MediaSession(), data, length);
}

void MediaChannel::SctpMessageAcked(uint32_t value) {
    if (UMedia* user = session->MediaUser()) user->MediaSctpRecvAck(session->MediaSession(), value);
}

void MediaChannel::SctpSendResult() {
    if (UMedia* user = session->MediaUser()) user->MediaSctpSendResult(session->MediaSession());
}

// Endpoints report through the channel; the record is moved on, so the session owns it afterwards.
void MediaChannel::EventReceived(int type, std::unique_ptr<MediaEventRecord> data) {
    session->EventReceived(type, std::move(data));
}
