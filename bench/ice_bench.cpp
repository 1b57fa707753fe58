// The ICE checks of two media channels: the time from Connect on both (one controlling) until both
// concluded on the selected pair, per connect, the channels reconnecting each iteration; beside it
// the round trip of one STUN check and its answer over the same kind of UDP pair, built and read by
// our messages without any pacing. The connect is dominated by the pacing (the controlled side's
// first check after 20 ms, a nomination repeated until the controlled side's own check succeeded).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "client/core/iomux.h"
#include "client/media/ice_stun.h"
#include "client/media/media_channel.h"
#include "client/service/clientsockets.h"

#include "bench/socket_support.h"

namespace {

// Session of both channels and driver of the benchmark at once, moved along by their callbacks:
// two initialisations start the first iteration, two connect results end one and start the next,
// and two disconnects stop the loop.
class Pair : public UMediaChannel, public UMedia {
public:
    Pair(benchmark::State& state, IIoMux* iomux, ISocketProvider* udp) : state(state), iomux(iomux) {
        // c points at the member itself, so comparing it with &a picks that channel's credentials.
        // Next hands the same strings to the opposite channel; a change here has to be made there
        // too.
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

    bool AddIceCandidate(IceCandidate&) override { return true; }
    void SetLocalFingerprint(const std::string&) override {}
    // The second call starts the first iteration, so both channels are initialised before Remote
    // asks for their ports.
    void TryMediaInitialized(bool, bool) override {
        if (++initialized == 2) Next();
    }
    // A failure still counts as a result: the second one leads to Next, where KeepRunning returns
    // false after an error and the teardown begins.
    void ChannelConnectResult(MediaChannel*, int code, const MediaErrorReport*) override {
        if (code) state.SkipWithError("a connect failed");
        if (++connected < 2) return;
        // The span ends with the later of the two results, and it has to be stored before Next
        // asks KeepRunning for another iteration.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        Next();
    }
    void ChannelDisconnected(MediaChannel*) override {
        if (++closed == 2) iomux->Shutdown();
    }
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}
    // Grants one nomination per iteration: the first caller gets true, later ones false until Next
    // clears the flag.
    bool MayNominate() override {
        if (nominated) return false;
        return nominated = true;
    }
    UMedia* MediaUser() override { return this; }
    IMedia* MediaSession() override { return nullptr; }
    void MediaInitializeComplete(IMedia*, const MediaConfig&) override {}
    void MediaCloseComplete(IMedia*) override {}
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    uint32_t AvailableAudioCoder(int) override { return MEDIA_CODER_G711A; }
    int AvailableAudioCoders() override { return 1; }

private:
    // Describes the channel `to` as its peer has to see it: one coder, its credentials and a
    // single loopback candidate with the port it reports now.
    static MediaConfig Remote(MediaChannel& to, const char* usr, const char* pwd) {
        MediaConfig remote;
        Codec coder;
        coder.coder = MEDIA_CODER_G711A;
        coder.payloadType = 8;
        remote.codecs.push_back(coder);
        // The ice part needs a value before its fields can be written.
        remote.ice.emplace();
        remote.ice->userFragment = usr;
        remote.ice->password = pwd;
        remote.ice->rtcpMux = true;
        IceCandidate c;
        c.address = "127.0.0.1";
        c.rtpPort = to.RtpPort();
        c.rtpPriority = 0x7E00FFFF;
        remote.ice->candidates.push_back(c);
        return remote;
    }
    // Stands in for the usual benchmark loop: KeepRunning is asked once per connect, and when it
    // says no, both channels are disconnected instead.
    void Next() {
        if (!state.KeepRunning()) {
            a->Disconnect(nullptr, 1);
            b->Disconnect(nullptr, 1);
            return;
        }
        connected = 0;
        nominated = false;
        // Both descriptions are built before the clock is read, so building them is not measured.
        MediaConfig toB = Remote(*b, "usrB", "password-of-channel-b");
        MediaConfig toA = Remote(*a, "usrA", "password-of-channel-a");
        start = std::chrono::steady_clock::now();
        a->Connect(&toB, true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        b->Connect(&toA, false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
    }

    benchmark::State& state;
    IIoMux* iomux;
    // Declared before the channels, which hold a pointer to it, so it is destroyed after them.
    bench::QuietLog log;
    std::unique_ptr<MediaChannel> a, b;
    std::chrono::steady_clock::time_point start;
    // `connected` starts over with each iteration; `initialized` and `closed` reach two once in
    // the object's life.
    int initialized = 0, connected = 0, closed = 0;
    bool nominated = false;
};

void BM_IceConnect_Channels(benchmark::State& state) {
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    std::unique_ptr<ClientUDPSocketProvider> udp(CreateUDPSocketProvider());
    {
        // The inner block destroys the channels while the loop and the socket provider they were
        // given still exist.
        Pair pair(state, iomux.get(), udp.get());
        // All iterations happen inside this call, which returns after the second disconnect has
        // shut the loop down.
        iomux->Run();
    }
    state.SetLabel("connects");
}

// One thread plays both ends in turn: a datagram waits in the receiving socket's buffer until the
// next call reads it.
void BM_IceCheck_RoundTrip(benchmark::State& state) {
    // Only the answering port is needed here; the answer goes back to the address that recvfrom
    // reports.
    uint16_t port = 0;
    int answering = bench::udp_socket(&port);
    int asking = bench::udp_socket(nullptr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    uint8_t buffer[1500];
    IPaddr loopback = IPaddr::from_ipv4(127, 0, 0, 1);
    for (auto _ : state) {
        // A new id per pass ties the answer to this check, as readResponse is given the same tid.
        uint8_t tid[STUN_TRANSACTION_ID_SIZE];
        IceStun::newTransactionId(tid);
        StunMessage check =
            IceStun::writeCheckRequest(tid, "usrA", "usrB", "password-of-channel-b", 0x7E00FFFF, true, 1, false, false);
        ::sendto(asking, check.data(), check.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        sockaddr_in from{};
        // recvfrom overwrites the length, so it is set again in each pass.
        socklen_t l = sizeof(from);
        ssize_t n = ::recvfrom(answering, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &l);
        IceStunRequest r;
        // The test of n comes first, so a negative count is never cast to a size.
        if (n < 0 || IceStun::readRequest(buffer, static_cast<size_t>(n), "usrB", "usrA", "password-of-channel-b",
                                          false, &r) != 0)
            state.SkipWithError("check not read");
        StunMessage answer = IceStun::writeSuccessResponse(r.transactionId, "password-of-channel-b", loopback,
                                                           ntohs(from.sin_port), false);
        ::sendto(answering, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
        n = ::recv(asking, buffer, sizeof(buffer), 0);
        IceStunMapped mapped;
        if (n < 0 ||
            !IceStun::readResponse(buffer, static_cast<size_t>(n), "password-of-channel-b", tid, false, &mapped))
            state.SkipWithError("answer not read");
    }
    ::close(answering);
    ::close(asking);
    state.SetLabel("checks");
}

} // namespace

// Manual time takes the values from SetIterationTime, and the fixed count means that 20 connects
// are made without calibration.
BENCHMARK(BM_IceConnect_Channels)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
// Wall time is reported, so waiting inside the socket calls counts as well.
BENCHMARK(BM_IceCheck_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
