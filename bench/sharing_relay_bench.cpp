// A full-screen shared picture (1920 x 1080: 15 x 9 tiles of 2000 coded bytes) from the sharer's
// screen sink to two viewers through the conference relay, beside the same sink serving one viewer
// directly, at a sink bit rate of 2000 and of 8000 kbit/s; each timed from the announcement until every viewer holds
// every tile. Data-channel deliveries are confirmed as soon as the bench's loop passes them on.
#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "client/appsharing/app_sharing_io.h"
#include "client/appsharing/screen_buffer.h"
#include "client/appsharing/sharing_messages.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"

namespace {

using namespace appsharing;
namespace m = appsharing::msg;
using Bytes = std::vector<uint8_t>;
// A tile is 128 pixels square: 1920 / 128 gives 15 columns, and 1080 / 128 = 8.44 rounds up to 9
// rows, so a complete picture is 135 tiles.
constexpr uint32_t kColumns = 15, kRows = 9;

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }
};

// What a sink or channel sends, in order, with its delivery keys.
class Wire : public UMediaIoChannel, public UScreenSink {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    // Both interfaces have a send for data messages, and both end in the same queue, so a Wire can
    // stand behind a sink or behind a relay channel.
    void MediaIoSctpSend(const uint8_t* data, size_t length, uint32_t key) override { SctpSend(data, length, key); }
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
    void SctpSend(const uint8_t* data, size_t length, uint32_t key) override {
        // The bytes are copied because the queue is read later, from the timer, after the caller
        // has returned.
        out.emplace_back(Bytes(data, data + length), key);
    }
    void ContainerSend(const uint8_t*, size_t) override {}
    void RequestRegion(uint32_t, int, int, int, int) override {}
    void RequestNewPicture(uint32_t) override {}
    std::deque<std::pair<Bytes, uint32_t>> out;
};

class Nobody : public UAppSharingIo {
public:
    void CloseAppSharingIoComplete(AppSharingIo*) override {}
    void AddAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*, const char*,
                                  bool) override {}
    void UpdateAppSharingApplication(uint32_t, const char*, const char*, const char*, const char*,
                                     const char*) override {}
    void RemoveAppSharingApplication(uint32_t) override {}
    void RequestAppSharingControl(uint32_t) override {}
    void MediaIoAppSharingContainerSend(const void*, size_t, uint32_t, void*, bool, uint32_t) override {}
};

// One run: the sharer's sink either feeds a viewer directly or the relay's channel, whose other
// channels serve the viewers.
class Run : public UTimer {
public:
    // The mux is declared before the pump, so it already exists when the pump takes its pointer,
    // and it is destroyed after the pump.
    Run(bool relayed, int viewers, unsigned bitrate) : mux(IIoMux::Create(0)), pump(mux.get(), this), relayed(relayed) {
        SharingOptions o;
        o.bitrate = bitrate;
        io = std::make_unique<AppSharingIo>(mux.get(), &log, o);
        // The factory hands out no remote control object, so a run carries the picture alone.
        io->SetRemoteControlFactory([](URemoteControl*) { return nullptr; });
        io->Initialize(&nobody, nullptr);
        // The sharer gets a channel of its own, then each viewer gets one. wires[i], channels[i]
        // and tiles[i] belong to the same viewer, and TimerOnTimeout relies on the shared index.
        if (relayed) {
            sharerChannel = Open(&sharerWire);
            for (int i = 0; i < viewers; i++) {
                wires.push_back(std::make_unique<Wire>());
                channels.push_back(Open(wires.back().get()));
            }
        }
        // A direct run has one viewer, whatever count was passed. The size of this vector decides
        // how many complete pictures end the run.
        tiles.resize(relayed ? size_t(viewers) : 1);
        buffer = std::make_unique<ScreenBuffer>(&log);
        buffer->UpdateAppResolution(1920, 1080);
        ScreenSinkSettings s;
        s.sessionId = 3;
        s.bitrate = bitrate;
        s.name = "Screen";
        s.description = "primary";
        s.sender = "Sam";
        sink = std::make_unique<ScreenSink>(mux.get(), &sharer, buffer.get(), s, &log);
        // The sink is registered before the tiles go into the buffer, so it is already attached
        // when the updates arrive.
        buffer->RegisterScreenSink(sink.get());
        for (uint32_t c = 0; c < kColumns; c++)
            for (uint32_t r = 0; r < kRows; r++) {
                auto u = std::make_unique<ImageUpdate>();
                u->column = c;
                u->row = r;
                u->version = 1;
                u->width = 128;
                u->height = 128;
                u->coding = 2;
                // The fill byte differs from tile to tile, since a row is below 16: column 14, row
                // 8 gives 14 * 16 + 8 = 232, which still fits in a byte.
                u->data = Bytes(2000, uint8_t(c * 16 + r));
                buffer->AddImageUpdate(std::move(u));
            }
    }
    // The order matters: the channels go before the io that created them, and the sink is
    // unregistered while both it and the buffer still exist. The mux goes last, with the members.
    ~Run() override {
        channels.clear();
        sharerChannel.reset();
        buffer->UnregisterScreenSink(sink.get());
        sink.reset();
        io.reset();
    }
    // Run blocks until TimerOnTimeout shuts the mux down; the work is done in timer ticks on this
    // thread.
    void Go() {
        pump.Start(1);
        mux->Run();
    }
    // One tick moves the sink's messages on, then empties each viewer's wire, then checks for
    // completion. The sink comes first so that what the relay sends on at once can reach the
    // viewers in the same tick.
    void TimerOnTimeout(ITimer*) override {
        while (!sharer.out.empty()) {
            // The pair is copied out before the pop destroys it. The calls below may append to the
            // queue, and the loop condition picks such messages up in the same tick.
            auto [bytes, key] = sharer.out.front();
            sharer.out.pop_front();
            if (relayed) {
                // The relay's replies to the sharer collect in sharerWire, which is not read here,
                // so the bench itself answers the sink's session request.
                sharerChannel->SctpRecv(bytes.data(), bytes.size());
                if (bytes[0] == m::kCreateSession) Ack(sink.get(), bytes);
            } else {
                Take(0, bytes, [&](const Bytes& a) { sink->Recv(a.data(), a.size()); });
            }
            // The key is confirmed after the message has been handed on, which tells the sink that
            // this delivery is done.
            sink->SctpRecvAck(key);
        }
        for (size_t i = 0; i < wires.size(); i++)
            while (!wires[i]->out.empty()) {
                auto [bytes, key] = wires[i]->out.front();
                wires[i]->out.pop_front();
                // The viewer's channel gets the same treatment as the sink: a confirmation for
                // each message taken from its wire, and the viewer's answer through SctpRecv.
                channels[i]->SctpAck(key);
                Take(i, bytes, [&](const Bytes& a) { channels[i]->SctpRecv(a.data(), a.size()); });
            }
        // One viewer with fewer than 135 tiles is enough to arm the timer again and go on; the mux
        // stops when no such viewer is left.
        for (const auto& t : tiles)
            if (t.size() < kColumns * kRows) {
                pump.Start(1);
                return;
            }
        mux->Shutdown();
    }

private:
    // All channels of a run are opened with the same context pointer and the same name, and differ
    // in the Wire that receives their output.
    std::unique_ptr<AppSharingIoChannel> Open(Wire* wire) {
        auto c = io->CreateChannel(wire, "Relay");
        c->Initialize(&context, "conf", 192);
        c->Open();
        return c;
    }
    // The answer repeats the request's second byte with 128 added, cut to a byte: 3 becomes 131,
    // and 200 becomes 328 - 256 = 72.
    static void Ack(ScreenSink* s, const Bytes& create) {
        const Bytes ack{m::kCreateSessionAck, uint8_t(create[1] + 128)};
        s->Recv(ack.data(), ack.size());
    }
    // Plays the viewer. The answer callback hides whether the reply goes to the sink or to a relay
    // channel.
    template <typename Answer>
    void Take(size_t viewer, const Bytes& b, Answer answer) {
        if (b[0] == m::kCreateSession) answer(Bytes{m::kCreateSessionAck, uint8_t(b[1] + 128)});
        // The key joins the two position bytes, so 14 and 8 give 1408; it is unique as long as the
        // second stays below 100. A tile that comes twice overwrites its entry, so the map's size
        // counts distinct tiles.
        if (b[0] == m::kImageBlock) tiles[viewer][b[2] * 100 + b[3]] = b.size();
    }

    Log log;
    Nobody nobody;
    int context = 0;
    std::unique_ptr<IIoMux> mux;
    ITimer pump;
    bool relayed;
    std::unique_ptr<AppSharingIo> io;
    Wire sharer, sharerWire;
    std::unique_ptr<AppSharingIoChannel> sharerChannel;
    std::vector<std::unique_ptr<Wire>> wires;
    std::vector<std::unique_ptr<AppSharingIoChannel>> channels;
    std::unique_ptr<ScreenBuffer> buffer;
    std::unique_ptr<ScreenSink> sink;
    std::vector<std::map<int, size_t>> tiles;
};

void BM_FullScreen_TwoViewersThroughTheRelay(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh Run for each iteration, so that no session or tile is left over from the one
        // before.
        Run run(true, 2, unsigned(state.range(0)));
        run.Go();
    }
}
// Wall time is what counts here, because the loop also waits for timers, and waiting uses no
// processor time.
BENCHMARK(BM_FullScreen_TwoViewersThroughTheRelay)
    ->Arg(2000)
    ->Arg(8000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_FullScreen_OneViewerDirectly(benchmark::State& state) {
    for (auto _ : state) {
        // Without the relay no channel is opened, and the tiles go from the sink's wire straight
        // to Take.
        Run run(false, 1, unsigned(state.range(0)));
        run.Go();
    }
}
BENCHMARK(BM_FullScreen_OneViewerDirectly)
    ->Arg(2000)
    ->Arg(8000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
