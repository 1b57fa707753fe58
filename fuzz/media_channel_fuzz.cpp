// A media channel's life on a scripted network: the first byte sets it up (RTP over UDP or TCP,
// audio or video, received packets dropped on purpose), then each step is one thing the network,
// the peer or the session does: bind answers, a peer's description in its variants, the pair ICE
// concluded on, datagrams on the RTP, RTCP or multicast socket from the peer or from elsewhere, RFC
// 4571 frames on an accepted connection, sending, reports, picture requests, tones, and the posted
// work run as the loop would. The channel is disconnected at the end and must report that it is
// done once its sockets are closed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/media_channel.h"
#include "fuzz/channel_session.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/quiet_trace.h"

namespace {

constexpr const char* LOCAL = "192.0.2.1";
constexpr const char* PEER = "192.0.2.9";
constexpr const char* OTHER = "198.51.100.7";
constexpr const char* GROUP = "239.1.2.3";
constexpr uint16_t PEER_RTP = 4000, PEER_RTCP = 4001;

// The loop: the channel's posted work waits here until the script runs it, as the loop would
// between events. Other posts (of parts the channel may delete) go to the real queue, never run.
class Loop : public IoMux {
public:
    Loop() : IoMux(0) {}
    void SetExec(UIoExec* exec, void* context) override {
        if (exec == channel)
            posted.emplace_back(exec, context);
        else
            IoMux::SetExec(exec, context);
    }
    UIoExec* channel = nullptr;
    std::vector<std::pair<UIoExec*, void*>> posted;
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
    void SendTo(const void*, size_t length, IPaddr, uint16_t) override { sent += length; }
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

// The peer's description in one of its variants.
MediaConfig Remote(FuzzScript& s, int mediaType) {
    MediaConfig remote;
    const uint8_t variant = s.byte(), flags = s.byte();
    Codec coder;
    coder.coder = mediaType == MEDIA_TYPE_AUDIO ? MEDIA_CODER_G711A : (flags & 1) ? MEDIA_CODER_VP8 : MEDIA_CODER_H264;
    coder.payloadType = mediaType == MEDIA_TYPE_AUDIO ? 8 : 102;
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
        if (flags & 8) ice.fingerprint = "sha-256 AB:CD:EF";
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
        switch (s.byte() % 16) {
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
        case 13:
            channel->TransportConnected(nullptr, 0);
            break;
        case 14:
            net.NextBinds(s.byte());
            break;
        default:
            RunPosted();
        }
        net.Settle();
    }

private:
    // The work the channel posted, run as the loop would; the channel may be done after it.
    void RunPosted() {
        const auto runs = std::move(loop.posted);
        loop.posted.clear();
        for (const auto& [exec, context] : runs) {
            exec->IoExec(context);
            if (session.disconnected) break; // the channel touches nothing after its end
        }
        if (session.disconnected) {
            loop.posted.clear();
            channel.reset();
        }
    }

    // A datagram on the RTP, RTCP or multicast socket, from the peer's port or from elsewhere.
    void Datagram(FuzzScript& s) {
        const uint8_t where = s.byte();
        std::vector<uint8_t> bytes = s.take(s.u16());
        const IPaddr from = IPaddr::from_str(where & 4 ? OTHER : PEER);
        const uint16_t port = (where & 8) ? uint16_t(PEER_RTP + 100) : ((where & 3) == 1 ? PEER_RTCP : PEER_RTP);
        // the socket of that component, found by creation order
        std::vector<NetSocket*> udp;
        for (NetSocket* n : net.order)
            if (n->recvBuffer && n->recvPartial && n->user == channel.get()) udp.push_back(n);
        if (udp.empty()) return;
        NetSocket* socket = udp[(where & 3) % udp.size()];
        if (bytes.size() > socket->recvLength) bytes.resize(socket->recvLength);
        uint8_t* buffer = socket->recvBuffer;
        socket->recvBuffer = nullptr;
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        socket->user->SocketRecvFromResult(socket, buffer, bytes.size(), from, port);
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
    Net net;
    FuzzChannelSession session{~0ull};
    int mediaType = MEDIA_TYPE_AUDIO;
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
