// RTP through media channels: one channel sends 20 ms G.711 payloads (12 + 160 bytes on the wire)
// with RtpSend, the other receives them through its full receive path (statistics, jitter, the
// audio endpoint) up to its user; beside it bare sendto/recvfrom of the same datagrams. Packets per
// second, and so the channels' overhead per packet.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_channel.h"
#include "client/service/clientsockets.h"

#include "bench/socket_support.h"

namespace {

using bench::udp_socket;

constexpr size_t PAYLOAD = 160;
constexpr int BURST = 32;

// Both channels' session: connects them once both are bound, then sends bursts from A to B until the
// benchmark has its iterations, and ends the loop once both channels closed.
class Pair : public UMediaChannel, public UMedia {
public:
    Pair(benchmark::State& state, IIoMux* iomux, ISocketProvider* udp) : state(state), iomux(iomux) {
        for (auto* c : {&a, &b}) {
            MediaChannelSettings s;
            s.iomux = iomux;
            s.session = this;
            s.log = &log;
            s.udp = udp;
            s.address = "127.0.0.1"; // the bench's own loopback; media sessions never choose it
            s.iceUsr = c == &a ? "usrA" : "usrB";
            s.icePwd = c == &a ? "password-of-channel-a" : "password-of-channel-b";
            c->reset(new MediaChannel(s));
        }
        a->Start();
        b->Start();
    }

    bool AddIceCandidate(IceCandidate&) override { return false; }
    void SetLocalFingerprint(const std::string&) override {}
    void TryMediaInitialized(bool, bool) override {
        if (++initialized < 2) return;
        // the checks run between the two, a controlling
        Connect(*a, *b, "usrB", "password-of-channel-b", true);
        Connect(*b, *a, "usrA", "password-of-channel-a", false);
    }
    void ChannelConnectResult(MediaChannel*, int, const MediaErrorReport*) override {
        if (++connected == 2) NextBurst();
    }
    void ChannelDisconnected(MediaChannel*) override {
        if (++closed == 2) iomux->Shutdown();
    }
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}
    bool MayNominate() override { return true; }
    UMedia* MediaUser() override { return this; }
    IMedia* MediaSession() override { return nullptr; }

    void MediaInitializeComplete(IMedia*, const MediaConfig&) override {}
    void MediaCloseComplete(IMedia*) override {}
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    uint32_t AvailableAudioCoder(int) override { return MEDIA_CODER_G711A; }
    int AvailableAudioCoders() override { return 1; }
    void MediaRtpRecvResult(IMedia*, const uint8_t*, size_t, uint32_t, int16_t, bool) override {
        if (++received == BURST) {
            received = 0;
            NextBurst();
        }
    }

private:
    static void Connect(MediaChannel& from, MediaChannel& to, const char* usr, const char* pwd, bool controlling) {
        MediaConfig remote;
        Codec coder;
        coder.coder = MEDIA_CODER_G711A;
        coder.payloadType = 8;
        remote.codecs.push_back(coder);
        remote.ice.emplace();
        remote.ice->userFragment = usr;
        remote.ice->password = pwd;
        IceCandidate c;
        c.address = "127.0.0.1";
        c.rtpPort = to.RtpPort();
        c.rtcpPort = to.RtcpPort();
        remote.ice->candidates.push_back(c);
        from.Connect(&remote, controlling, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
    }
    void NextBurst() {
        if (!state.KeepRunningBatch(BURST)) {
            a->Disconnect(nullptr, 1);
            b->Disconnect(nullptr, 1);
            return;
        }
        for (int i = 0; i < BURST; ++i, timestamp += PAYLOAD) a->RtpSend(payload, PAYLOAD, timestamp, 0, false);
    }

    benchmark::State& state;
    IIoMux* iomux;
    bench::QuietLog log;
    std::unique_ptr<MediaChannel> a, b;
    uint8_t payload[PAYLOAD] = {};
    uint32_t timestamp = 0;
    int initialized = 0, connected = 0, closed = 0, received = 0;
};

void BM_Rtp172_Channels(benchmark::State& state) {
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    std::unique_ptr<ClientUDPSocketProvider> udp(CreateUDPSocketProvider());
    {
        Pair pair(state, iomux.get(), udp.get());
        iomux->Run();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("packets");
}

void BM_Rtp172_Bare(benchmark::State& state) {
    uint16_t rxPort = 0;
    int rx = udp_socket(&rxPort);
    int tx = udp_socket(nullptr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(rxPort);
    std::vector<uint8_t> packet(12 + PAYLOAD, 0);
    packet[0] = 0x80;
    packet[1] = 8;
    uint8_t buffer[8192];
    while (state.KeepRunningBatch(BURST)) {
        for (int i = 0; i < BURST; ++i)
            ::sendto(tx, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        for (int i = 0; i < BURST; ++i) {
            sockaddr_in from{};
            socklen_t l = sizeof(from);
            benchmark::DoNotOptimize(::recvfrom(rx, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &l));
        }
    }
    ::close(rx);
    ::close(tx);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("packets");
}

} // namespace

BENCHMARK(BM_Rtp172_Channels)->UseRealTime();
BENCHMARK(BM_Rtp172_Bare)->UseRealTime();

BENCHMARK_MAIN();
