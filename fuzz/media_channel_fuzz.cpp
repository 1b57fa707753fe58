// A media channel's life on a scripted network: the first byte sets it up (RTP over UDP or TCP,
// audio or video, received packets dropped on purpose), then each step is one thing the network,
// the peer or the session does: bind answers, a peer's description in its variants, the pair ICE
// concluded on, datagrams on the RTP, RTCP or multicast socket from the peer or from elsewhere, RFC
// 4571 frames on an accepted connection, sending, reports, picture requests, tones, the posted
// work run as the loop would and the timers it started expired. With a certificate (setup bit 5)
// a DTLS peer of ours on the real TLS layer answers the channel's handshakes per component, and
// once keyed sends SRTP and SRTCP; an application-sharing channel (setup bit 6) meets the peer's
// SCTP association of ours over DTLS. The channel is disconnected at the end and must report that it
// is done once its sockets are closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/channel_sctp.h"
#include "client/media/dtls.h"
#include "client/media/media_channel.h"
#include "client/media/srtp_session.h"
#include "client/service/ssl.h"
#include "fuzz/channel_session.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/quiet_trace.h"

namespace {

constexpr const char* LOCAL = "192.0.2.1";
constexpr const char* PEER = "192.0.2.9";
constexpr const char* OTHER = "198.51.100.7";
constexpr const char* GROUP = "239.1.2.3";
constexpr uint16_t PEER_RTP = 4000, PEER_RTCP = 4001;

using Bytes = std::vector<uint8_t>;

// One self-signed certificate for both sides, its SHA-256 fingerprint as bytes and as signalled.
struct Certificate {
    std::unique_ptr<SSLSocketContext> context;
    std::unique_ptr<uint8_t[]> fingerprint;
    size_t fingerprintLength = 0;
    std::string text;

    Certificate() {
        ISSLProvider* provider = GetSSLProvider();
        size_t length = 0;
        auto pem = provider->CreateCertificate(nullptr, &length, 0);
        fingerprint = provider->CertificateFingerprint(nullptr, pem.get(), length, &fingerprintLength, 3);
        context.reset(provider->CreateSSLSocketContext(nullptr));
        context->SetDtls(true);
        context->SetServerCertificate(pem.get(), length, nullptr);
        context->SetClientCertificate(pem.get(), length, nullptr);
        static const char digits[] = "0123456789ABCDEF";
        text = "sha-256 ";
        for (size_t i = 0; i < fingerprintLength; i++) {
            if (i) text += ':';
            text += digits[fingerprint[i] >> 4];
            text += digits[fingerprint[i] & 15];
        }
    }
    static Certificate& Get() {
        static Certificate certificate;
        return certificate;
    }
};

// The loop: the posted work of the channel and of its DTLS endpoints (which live as long as the
// channel) waits here until the script runs it, as the loop would between events. Other posts (of
// parts the channel may delete) go to the real queue, never run.
// The timers started are kept until they are cancelled or the script lets them expire.
class Loop : public IoMux, public IIoClockHook {
public:
    Loop() : IoMux(0) { SetClockHook(this); }
    ~Loop() override { SetClockHook(nullptr); }
    void SetExec(UIoExec* exec, void* context) override {
        if (exec == channel || dynamic_cast<IDtls*>(exec))
            posted.emplace_back(exec, context);
        else
            IoMux::SetExec(exec, context);
    }
    void CancelExec(UIoExec* exec) override {
        posted.erase(std::remove_if(posted.begin(), posted.end(), [exec](const auto& p) { return p.first == exec; }),
                     posted.end());
        IoMux::CancelExec(exec);
    }
    unsigned TimerDelay(ITimer* timer, unsigned ms) override {
        Forget(timer);
        running.push_back(timer);
        return ms;
    }
    void TimerCancel(ITimer* timer) override {
        Forget(timer);
        IoMux::TimerCancel(timer);
    }
    // A running timer the script picks, no longer running for the script.
    ITimer* Expire(uint8_t choice) {
        if (running.empty()) return nullptr;
        ITimer* timer = running[choice % running.size()];
        Forget(timer);
        return timer;
    }
    void Forget(ITimer* timer) { running.erase(std::remove(running.begin(), running.end(), timer), running.end()); }

    UIoExec* channel = nullptr;
    std::vector<std::pair<UIoExec*, void*>> posted;
    std::vector<ITimer*> running;
};

class Net;

// A socket whose every request waits for the network's answer.
class NetSocket : public ISocket {
public:
    NetSocket(Net& net, USocket* user);
    ~NetSocket() override;
    void Connect(const char*, const char*) override { connectPending = true; }
    void Bind(const char*, uint16_t port) override {
        bindPending = true;
        askedPort = port;
    }
    void GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) override {
        if (buffer && size) std::snprintf(buffer, size, "%s", LOCAL);
        if (port) *port = boundPort;
    }
    void Listen() override { listening = true; }
    void Accept(USocket* remoteUser) override {
        acceptAsked = true;
        acceptUser = remoteUser;
    }
    void Shutdown() override { shutdownPending = true; }
    void Send(const void*, size_t length) override {
        sendsPending++;
        sent += length;
    }
    void SendTo(const void* data, size_t length, IPaddr, uint16_t port) override;
    void Recv(void* buffer, size_t length, bool partial) override {
        recvBuffer = static_cast<uint8_t*>(buffer);
        recvLength = length;
        recvPartial = partial;
    }
    void ReplaceUser(USocket* newUser, bool*, const char**, const char**) override { user = newUser; }

    Net& net;
    USocket* user;
    bool connectPending = false, bindPending = false, listening = false, shutdownPending = false;
    bool shutdownDone = false, acceptAsked = false;
    USocket* acceptUser = nullptr;
    uint16_t askedPort = 0, boundPort = 0;
    int sendsPending = 0;
    size_t sent = 0;
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    bool recvPartial = false;
    std::string stream; // bytes of a connection not yet received
};

// The sockets alive, and the answers the network gives them.
class Net : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux*, USocket* user, IInstanceLog*, bool, ISocketContext*) override {
        made++;
        return new NetSocket(*this, user); // the channel owns it
    }
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override {
        return CreateSocket(iomux, user, log, false, nullptr);
    }
    bool Alive(NetSocket* s) const { return std::find(order.begin(), order.end(), s) != order.end(); }

    // Answers what the sockets asked for until nothing more is asked (bounded).
    void Settle() {
        for (int round = 0; round < 64; round++) {
            bool any = false;
            const std::vector<NetSocket*> now = order;
            for (NetSocket* s : now) {
                if (!Alive(s)) continue;
                any = Answer(*s) || any;
            }
            if (!any) return;
        }
    }
    // The next bind's answer: a port, 0 for a failure.
    void NextBinds(uint8_t choice) { bindChoice = choice; }

    std::vector<NetSocket*> order; // the live ones, in creation order
    // DTLS records the channel sent, per component (the peer's odd port: RTCP), with the port
    struct Record {
        uint16_t port;
        Bytes bytes;
    };
    std::deque<Record> dtlsSent[2];
    unsigned made = 0;
    uint16_t nextPort = 50000;
    uint8_t bindChoice = 0;

private:
    bool Answer(NetSocket& s) {
        if (s.bindPending) {
            s.bindPending = false;
            uint16_t port = s.askedPort ? s.askedPort : nextPort;
            // a channel that keeps asking gets no more ports, as a system out of them
            if (made > 64) bindChoice = 1;
            switch (bindChoice & 3) {
            case 1:
                port = 0; // refused
                break;
            case 2:
                port |= 1; // odd
                break;
            default:
                break;
            }
            bindChoice >>= 2;
            // the ports handed out when any is asked for stay even (an odd one is the script's choice)
            if (port) nextPort = uint16_t((std::max<unsigned>(nextPort, port) + 2) & ~1u);
            s.boundPort = port;
            s.user->SocketBindResult(&s, port ? LOCAL : nullptr, port);
            return true;
        }
        if (s.connectPending) {
            s.connectPending = false;
            s.user->SocketConnectComplete(&s);
            return true;
        }
        if (s.sendsPending > 0) {
            s.sendsPending--;
            s.user->SocketSendResult(&s);
            return true;
        }
        if (s.shutdownPending && !s.shutdownDone) {
            s.shutdownDone = true;
            s.user->SocketShutdown(&s, SSR_NORMAL); // the user may delete it
            return true;
        }
        return false;
    }
};

NetSocket::NetSocket(Net& net, USocket* user) : net(net), user(user) {
    net.order.push_back(this);
}

NetSocket::~NetSocket() {
    net.order.erase(std::find(net.order.begin(), net.order.end(), this));
}

void NetSocket::SendTo(const void* data, size_t length, IPaddr, uint16_t port) {
    sent += length;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::deque<Net::Record>& queue = net.dtlsSent[port & 1];
    if (length && bytes[0] >= 20 && bytes[0] < 64 && queue.size() < 64)
        queue.push_back({port, Bytes(bytes, bytes + length)});
}

// The peer's DTLS endpoint of one component, the SRTP session its keys give for what it sends, and
// for application sharing its SCTP association (its timers never expire).
class PeerDtls : public UDtls, public UTimer {
public:
    void dtlsInitialized(int, const uint8_t*, size_t) override {}
    void dtlsConnected(int) override {
        if (sctp) sctp->Start(server, SCTP_PORT);
    }
    void dtlsTimerStart(int, unsigned) override {}
    void dtlsTimerStop(int) override {}
    void dtlsConnectionClosed(int, unsigned) override {}
    void dtlsSend(int, const uint8_t* data, size_t length) override {
        if (out.size() < 64) out.emplace_back(data, data + length);
    }
    void DtlsRecvApplicationData(int, std::unique_ptr<uint8_t[]> data, size_t length) override {
        if (sctp) sctp->SctpRecv(data.get(), length);
    }
    void TimerOnTimeout(ITimer*) override {}
    void StartSctp(IIoMux* mux, IInstanceLog* log) {
        sctp.reset();
        handshakeTimer = std::make_unique<ITimer>(mux, this);
        dataTimer = std::make_unique<ITimer>(mux, this);
        ChannelSctp::Hooks hooks;
        hooks.send = [this](const uint8_t* packet, size_t length) {
            if (dtls) dtls->sendApplicationData(packet, length);
        };
        hooks.deliver = [](const uint8_t*, size_t) {};
        hooks.acked = [](uint32_t) {};
        hooks.outcome = [](bool) {};
        sctp = std::make_unique<ChannelSctp>(std::move(hooks), *handshakeTimer, *dataTimer, log, 0, 0);
    }
    void dtlsSrtpKeys(int, const uint8_t* keys, const char* profile) override {
        // key material: client key, server key, client salt, server salt
        send = ISrtpSession::Create(keys + (server ? 16 : 0), keys + (server ? 46 : 32), profile);
    }

    bool server = false;
    std::unique_ptr<IDtls> dtls;
    std::deque<Bytes> out;
    std::unique_ptr<ISrtpSession> send;
    std::unique_ptr<ITimer> handshakeTimer, dataTimer;
    std::unique_ptr<ChannelSctp> sctp; // before the timers it uses go
    static constexpr uint16_t SCTP_PORT = 5000;
};

// The peer's description in one of its variants.
MediaConfig Remote(FuzzScript& s, int mediaType) {
    MediaConfig remote;
    const uint8_t variant = s.byte(), flags = s.byte();
    Codec coder;
    coder.coder = mediaType == MEDIA_TYPE_AUDIO ? MEDIA_CODER_G711A : (flags & 1) ? MEDIA_CODER_VP8 : MEDIA_CODER_H264;
    coder.payloadType = mediaType == MEDIA_TYPE_AUDIO ? 8 : 102;
    if (mediaType == MEDIA_TYPE_APPSHARING) {
        coder.coder = MEDIA_CODER_JRFB;
        coder.payloadType = PeerDtls::SCTP_PORT; // the association's port
    }
    switch (variant % 6) {
    case 0:
        return remote; // no coder
    case 1:
        coder.coder = 0;
        break;
    case 2:
        coder.coder = MEDIA_CODER_OPUS_WB; // not offered here
        break;
    case 3:
        coder.address = (flags & 2) ? PEER : "0.0.0.0";
        coder.port = PEER_RTP;
        break;
    case 4:
        remote.mcAddress = GROUP;
        remote.mcPort = 5004;
        break;
    default: {
        MediaIceConfig ice;
        ice.userFragment = "peer";
        ice.password = "pw-peer";
        ice.rtcpMux = flags & 2;
        ice.lite = flags & 4;
        // the peer's certificate's (the variant's high bit) or one that matches none
        if (flags & 8) ice.fingerprint = variant & 0x80 ? Certificate::Get().text : "sha-256 AB:CD:EF";
        for (unsigned i = 0; i < 1u + (flags >> 4); i++) {
            IceCandidate c;
            c.address = i == 1 ? "peer.local" : PEER;
            c.rtpPort = uint16_t(PEER_RTP + 2 * i);
            c.rtcpPort = uint16_t(PEER_RTCP + 2 * i);
            c.type = i == 2 ? ICE_SRFLX : ICE_HOST;
            c.relatedAddress = LOCAL;
            c.foundation = "f" + std::to_string(i);
            ice.candidates.push_back(c);
        }
        remote.ice = ice;
    }
    }
    remote.codecs.push_back(coder);
    remote.dtmfPayloadType = 101;
    remote.remoteDtmfPayloadType = flags & 0x80 ? 0 : 101;
    return remote;
}

class Run {
public:
    Run(FuzzScript& s) {
        const uint8_t setup = s.byte();
        MediaChannelSettings settings;
        settings.iomux = &loop;
        settings.session = &session;
        settings.log = &session;
        settings.udp = &net;
        settings.tcp = &net;
        settings.address = LOCAL;
        settings.tcpMode = setup & 1;
        settings.mediaType = (setup & 2) ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_AUDIO;
        settings.primary = setup & 4;
        settings.dropRx = (setup & 8) ? 25 : 0;
        settings.iceNoHost = setup & 16;
        settings.iceUsr = "us";
        settings.icePwd = "pw-us";
        if (setup & 32) settings.sslContext = Certificate::Get().context.get();
        if (setup & 64) settings.mediaType = MEDIA_TYPE_APPSHARING;
        mediaType = settings.mediaType;
        net.NextBinds(s.byte());
        channel = std::make_unique<MediaChannel>(settings);
        loop.channel = channel.get();
        channel->Start();
        net.Settle();
    }
    ~Run() {
        if (channel) {
            channel->Disconnect(nullptr, 0);
            for (int i = 0; i < 8 && channel && !session.disconnected; i++) {
                net.Settle();
                RunPosted();
            }
            // closed with every socket answered: the channel says it is done
            if (!session.disconnected) std::abort();
        }
    }

    void Step(FuzzScript& s) {
        if (!channel) return;
        switch (s.byte() % 20) {
        case 0: {
            const MediaConfig remote = Remote(s, mediaType);
            const uint8_t roles = s.byte();
            channel->Connect(&remote, roles & 1, (roles >> 1) & 3, (roles >> 3) & 3);
            break;
        }
        case 1:
            channel->Connect(nullptr, true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            break;
        case 2: {
            // the pair the checks concluded on (a zero address fails it)
            const uint8_t how = s.byte();
            const IPaddr peer = IPaddr::from_str(how & 1 ? PEER : "0.0.0.0");
            channel->IceConnected(IPaddr::from_str(LOCAL), channel->RtpPort(), channel->RtcpPort(), PEER_RTP, peer,
                                  PEER_RTCP, false, nullptr, 0, how & 2);
            break;
        }
        case 3:
        case 4:
        case 5:
            Datagram(s);
            break;
        case 6:
            Connection(s);
            break;
        case 7:
            StreamBytes(s);
            break;
        case 8: {
            const std::vector<uint8_t> payload = s.take(s.u16());
            const uint8_t how = s.byte();
            if (mediaType == MEDIA_TYPE_APPSHARING)
                channel->SctpSend(payload.data(), payload.size(), how);
            else
                channel->RtpSend(payload.data(), payload.size(), uint32_t(how) * 160, int16_t(how >> 4), how & 1);
            break;
        }
        case 9: {
            const std::vector<uint8_t> packet = s.take(s.u16());
            channel->RtcpSend(packet.data(), packet.size());
            break;
        }
        case 10:
            channel->SendSenderReport();
            break;
        case 11:
            channel->SendFullIntraRequest(s.byte() & 1);
            break;
        case 12:
            channel->QueueDtmf("0123456789*#ABCDx"[s.byte() % 17], 101);
            break;
        case 13: {
            // no fingerprint, the peer's, or an unreadable one
            const uint8_t which = s.byte() % 3;
            const Certificate& c = Certificate::Get();
            channel->TransportConnected(which ? c.fingerprint.get() : nullptr, which == 1 ? c.fingerprintLength : 0);
            break;
        }
        case 14:
            net.NextBinds(s.byte());
            break;
        case 16:
            Peer(s);
            break;
        case 17:
            PeerSrtp(s);
            break;
        case 18:
            PeerSrtcp(s);
            break;
        case 19:
            // a timer the channel started expires (one of its parts' is no timer of the channel's)
            if (ITimer* timer = loop.Expire(s.byte())) channel->TimerOnTimeout(timer);
            break;
        default:
            RunPosted();
        }
        if (channel) net.Settle();
    }

private:
    // The work the channel posted, run as the loop would; the channel may be done after it.
    // One at a time: a post that an earlier one cancels is not run.
    void RunPosted() {
        for (size_t n = loop.posted.size(); n && !loop.posted.empty(); n--) {
            const auto [exec, context] = loop.posted.front();
            loop.posted.erase(loop.posted.begin());
            exec->IoExec(context);
            if (session.disconnected) break; // the channel touches nothing after its end
        }
        if (session.disconnected) {
            loop.posted.clear();
            channel.reset();
        }
    }

    // A datagram on the RTP, RTCP or multicast socket, from the peer's port or from elsewhere; with
    // bit 4 from any IPv4 source the script names (four address bytes and a port before the bytes).
    void Datagram(FuzzScript& s) {
        const uint8_t where = s.byte();
        IPaddr from = IPaddr::from_str(where & 4 ? OTHER : PEER);
        uint16_t port = (where & 8) ? uint16_t(PEER_RTP + 100) : ((where & 3) == 1 ? PEER_RTCP : PEER_RTP);
        if (where & 16) {
            uint8_t a = s.byte(), b = s.byte(), c = s.byte(), d = s.byte();
            from = IPaddr::from_ipv4(a, b, c, d);
            port = s.u16();
        }
        std::vector<uint8_t> bytes = s.take(s.u16());
        Receive(where & 3, std::move(bytes), from, port);
    }

    // Bytes received on the channel's UDP socket of that index (creation order), when it awaits any.
    bool Receive(int index, Bytes bytes, const IPaddr& from, uint16_t port) {
        std::vector<NetSocket*> udp;
        for (NetSocket* n : net.order)
            if (n->recvBuffer && n->recvPartial && n->user == channel.get()) udp.push_back(n);
        if (udp.empty()) return false;
        NetSocket* socket = udp[index % udp.size()];
        if (bytes.size() > socket->recvLength) bytes.resize(socket->recvLength);
        uint8_t* buffer = socket->recvBuffer;
        socket->recvBuffer = nullptr;
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        socket->user->SocketRecvFromResult(socket, buffer, bytes.size(), from, port);
        return true;
    }

    // The peer's port of a component: where the channel sent its records to.
    uint16_t PeerPort(int component) const { return component ? peerPort[1] : peerPort[0]; }

    // The peer's DTLS side of a component: started in a role, records exchanged one at a time or
    // until both sides are quiet, dropped, timeouts and closes.
    void Peer(FuzzScript& s) {
        const uint8_t op = s.byte();
        const int component = op & 1;
        PeerDtls& peer = peers[component];
        std::deque<Net::Record>& sent = net.dtlsSent[component];
        const Certificate& c = Certificate::Get();
        switch ((op >> 1) % 8) {
        case 0:
            peer.dtls = IDtls::Create(&peerMux, &peer, component, &session);
            peer.server = op & 0x10;
            peer.out.clear();
            peer.send.reset();
            if (mediaType == MEDIA_TYPE_APPSHARING && !component) peer.StartSctp(&peerMux, &session);
            peer.dtls->dtlsConnect(peer.server, 4, IPaddr::from_str(LOCAL),
                                   component ? channel->RtcpPort() : channel->RtpPort(), c.context.get(),
                                   c.fingerprint.get(), c.fingerprintLength, false);
            break;
        case 1:
            for (int round = 0; round < 32 && channel && (!sent.empty() || !peer.out.empty()); round++) {
                if (!sent.empty()) ToPeer(component);
                if (!peer.out.empty()) ToChannel(component);
                net.Settle();
            }
            break;
        case 2:
            if (!sent.empty()) ToPeer(component);
            break;
        case 3:
            if (!peer.out.empty()) ToChannel(component);
            break;
        case 4:
            if (peer.dtls) peer.dtls->dtlsTimeout();
            break;
        case 5: {
            // application data, a close, an abort or a message of the peer's association
            if (!peer.dtls) break;
            const int what = (op >> 4) % 4;
            if (what == 0 || what == 3) {
                const Bytes data = s.take(s.byte());
                if (what == 0)
                    peer.dtls->sendApplicationData(data.data(), data.size());
                else if (peer.sctp)
                    peer.sctp->SctpSendMessage(data.data(), data.size(), 0);
            } else {
                what == 1 ? peer.dtls->Close() : peer.dtls->Abort();
            }
            break;
        }
        case 6:
            if (!sent.empty()) sent.pop_front();
            break;
        default:
            // one byte of the peer's next record altered
            if (!peer.out.empty() && !peer.out.front().empty()) {
                const uint8_t at = s.byte();
                peer.out.front()[at % peer.out.front().size()] ^= s.byte() | 1;
            }
        }
    }

    // The channel's next record of the component to the peer, in a block of its exact size.
    void ToPeer(int component) {
        Net::Record record = std::move(net.dtlsSent[component].front());
        net.dtlsSent[component].pop_front();
        peerPort[component] = record.port;
        PeerDtls& peer = peers[component];
        if (!peer.dtls) return;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[record.bytes.size()]);
        std::memcpy(exact.get(), record.bytes.data(), record.bytes.size());
        (void)peer.dtls->dtlsRecv(exact.get(), record.bytes.size(), IPaddr::from_str(LOCAL),
                                  component ? channel->RtcpPort() : channel->RtpPort());
    }

    // The peer's next record to the channel's socket of the component, from where the channel sends.
    void ToChannel(int component) {
        PeerDtls& peer = peers[component];
        if (Receive(component, peer.out.front(), IPaddr::from_str(PEER), PeerPort(component))) peer.out.pop_front();
    }

    // An RTP packet the keyed peer protects: the script's payload, payload type and sequence step.
    void PeerSrtp(FuzzScript& s) {
        const uint8_t how = s.byte();
        const Bytes payload = s.take(s.byte());
        ISrtpSession* srtp = peers[0].send.get();
        if (!srtp) return;
        peerSeq = uint16_t(peerSeq + 1 + (how >> 5));
        peerTimestamp += 160;
        uint8_t header[12] = {0x80,
                              uint8_t((how & 0x80) | (how & 1                         ? 101
                                                      : mediaType == MEDIA_TYPE_AUDIO ? 8
                                                                                      : 102)),
                              uint8_t(peerSeq >> 8),
                              uint8_t(peerSeq),
                              uint8_t(peerTimestamp >> 24),
                              uint8_t(peerTimestamp >> 16),
                              uint8_t(peerTimestamp >> 8),
                              uint8_t(peerTimestamp),
                              0x5e,
                              0xed,
                              0x00,
                              0x01};
        size_t length = 0;
        std::unique_ptr<uint8_t[]> packet =
            srtp->Protect(header, sizeof(header), payload.data(), payload.size(), &length);
        if (!packet) return;
        Bytes bytes(packet.get(), packet.get() + length);
        if (how & 2 && length) bytes[length - 1] ^= 1; // a forged tag
        Receive(0, std::move(bytes), IPaddr::from_str(PEER), PeerPort(0));
    }

    // An RTCP packet of the script's body (type and length made right) that the keyed peer protects
    // with the keys of a component and sends on its socket.
    void PeerSrtcp(FuzzScript& s) {
        const uint8_t how = s.byte();
        const int component = how & 1;
        Bytes packet = s.take(4 * (s.byte() % 64));
        ISrtpSession* srtp = peers[component].send.get();
        if (!srtp) return;
        packet.resize(std::max<size_t>(packet.size(), 8));
        const size_t words = packet.size() / 4 - 1;
        packet[0] = uint8_t(0x80 | (packet[0] & 0x1F));
        packet[1] = uint8_t(200 + (how >> 1) % 7);
        packet[2] = uint8_t(words >> 8);
        packet[3] = uint8_t(words);
        size_t length = 0;
        std::unique_ptr<uint8_t[]> out = srtp->ProtectRtcp(packet.data(), packet.size(), &length);
        if (!out) return;
        Receive(component, Bytes(out.get(), out.get() + length), IPaddr::from_str(PEER), PeerPort(component));
    }

    // A connection to the RTP-over-TCP listener, accepted as the channel asks.
    void Connection(FuzzScript& s) {
        const uint8_t how = s.byte();
        for (NetSocket* n : net.order) {
            if (!n->listening) continue;
            n->acceptAsked = false;
            n->user->SocketListenResult(n, how & 1 ? OTHER : PEER, PEER_RTP);
            if (!net.Alive(n) || !n->acceptAsked || !n->acceptUser) return;
            auto* accepted = new NetSocket(net, n->acceptUser); // the channel takes it
            n->acceptUser->SocketAcceptComplete(accepted);
            return;
        }
    }

    // Bytes of the accepted connection: RFC 4571 frames as the script cut them.
    void StreamBytes(FuzzScript& s) {
        const std::vector<uint8_t> bytes = s.take(s.u16());
        NetSocket* socket = nullptr;
        for (NetSocket* n : net.order)
            if (n->recvBuffer && !n->recvPartial) socket = n;
        if (!socket) return;
        socket->stream.append(bytes.begin(), bytes.end());
        while (net.Alive(socket) && socket->recvBuffer && !socket->shutdownPending &&
               socket->stream.size() >= socket->recvLength) {
            uint8_t* buffer = socket->recvBuffer;
            const size_t length = socket->recvLength;
            socket->recvBuffer = nullptr;
            if (length) std::memcpy(buffer, socket->stream.data(), length);
            socket->stream.erase(0, length);
            socket->user->SocketRecvResult(socket, buffer, length);
        }
    }

    Loop loop;
    IoMux peerMux{0};
    Net net;
    FuzzChannelSession session{~0ull};
    int mediaType = MEDIA_TYPE_AUDIO;
    PeerDtls peers[2];
    uint16_t peerPort[2] = {PEER_RTP, PEER_RTCP};
    uint16_t peerSeq = 0x1234;
    uint32_t peerTimestamp = 0;
    std::unique_ptr<MediaChannel> channel;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The lines the channel writes to the debug instance itself are dropped; the rest are formatted.
    static bool silent = [] {
        Debug::GetInstance()->SetLogging(false);
        return true;
    }();
    (void)silent;
    QuietTrace quiet;
    FuzzScript s(data, size);
    Run run(s);
    while (!s.done()) run.Step(s);
    return 0;
}
