// The platform audio device beside its anchors, in one run:
// - one 20 ms processing tick at device rate 48 kHz (capture conversion to 16 kHz, the gain stages,
//   the user's frame step, the playback frame into its ring) beside speexdsp converting the same 960
//   samples to 16 kHz alone, at the same quality;
// - the delay that speech gains going in and out through the device (a user copying capture to
//   playback) beside the sound server's module-loopback between the same two devices, on a private
//   server: bursts are played at once into the input's feed and straight into the output, so the
//   output's monitor holds each burst twice and the distance between the two is the added delay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <speex/speex_resampler.h>

#include "client/audio/audio_shell.h"
#include "client/audio/ios_dsp.h"
#include "platform/audio/pulse_system.h"
#include "platform/audio/scripted_system.h"
#include "tests/support/pulse_daemon.h"

using namespace platform_audio;

namespace {

std::vector<float> Voice(int rate, int n, uint32_t seed = 1) {
    std::vector<float> s(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        double t = double(i) / rate;
        double v = 0.18 * std::sin(2 * M_PI * 140 * t) + 0.09 * std::sin(2 * M_PI * 700 * t) +
                   0.05 * std::sin(2 * M_PI * 2400 * t) + (double((seed >> 20) % 801) - 400) / 40000.0;
        s[size_t(i)] = float(v);
    }
    return s;
}

// The device manager's side: the captured frame goes back out as the frame to play.
class CopyUser : public UAudioPhone {
public:
    void AudioFrame(IAudioPhone* phone) override {
        std::copy(phone->GetRecordFrame(), phone->GetRecordFrame() + 320, phone->GetPlayFrame());
        ++frames;
    }
    void AudioDeviceList(void*) override {}
    void AudioRouteChanged(const char*) override {}
    void HookKeyReceived(const char*, uint8_t) override {}
    void HookDeviceMsg(const char*, const char*) override {}
    void CloseAudioPhoneComplete() override {}
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}
    unsigned frames = 0;
};

void Quiet() {
    AudioShell shell;
    shell.log = [](const char*) {};
    audio_shell_install(shell);
}

// ---- the tick -------------------------------------------------------------------------------------

void BM_Tick48k_Ours(benchmark::State& state) {
    Quiet();
    ScriptedAudioSystem system;
    Device headset;
    headset.name = "Headset";
    headset.inputUid = "usb-headset:input";
    headset.outputUid = "usb-headset:output";
    headset.inputChannels = headset.outputChannels = 1;
    headset.inputRate = headset.outputRate = 48000;
    headset.transport = kTransportUsb;
    uint32_t id = system.AddDevice(headset);
    system.SetDefaultDevice(Scope::Input, id);
    system.SetDefaultDevice(Scope::Output, id);
    system.Drain();
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    CopyUser user;
    {
        ios_dsp dsp(mux.get(), nullptr, 160, &system);
        dsp.SetUser(&user);
        // One device: the HAL units, converters both ways and the gain stages.
        dsp.StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
        while (!dsp.HasUnits()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop does not run: the tick is called as the process timer would.
        auto& tick = static_cast<UTimerSubclass<ios_dsp_process_timer>&>(dsp);
        std::vector<float> voice = Voice(48000, 960);
        for (auto _ : state) {
            state.PauseTiming();
            system.Feed(id, voice);
            system.Advance(20);
            state.ResumeTiming();
            tick.TimerOnTimeout(static_cast<ios_dsp_process_timer*>(nullptr));
        }
        if (user.frames < state.iterations()) state.SkipWithError("a tick ran without a frame");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Tick48k_SpeexConvertsAlone(benchmark::State& state) {
    std::vector<float> voice = Voice(48000, 960);
    std::vector<float> out(320);
    int err = 0;
    SpeexResamplerState* r = speex_resampler_init(1, 48000, 16000, SPEEX_RESAMPLER_QUALITY_VOIP, &err);
    for (auto _ : state) {
        spx_uint32_t inLen = 960, outLen = 320;
        speex_resampler_process_float(r, 0, voice.data(), &inLen, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(r);
    state.SetItemsProcessed(state.iterations());
}

// ---- added delay through the device ---------------------------------------------------------------

constexpr unsigned kRate = 16000;
constexpr unsigned kBurst = 160;    // 10 ms of noise
constexpr unsigned kSpacing = 8000; // one burst every 500 ms
constexpr unsigned kBursts = 8;

std::vector<float> Burst() {
    std::vector<float> b(kBurst);
    uint32_t seed = 7;
    for (float& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = (float((seed >> 16) % 2001) - 1000.0f) / 4000.0f;
    }
    return b;
}

// Normalised correlation of the burst at each position of the recording.
std::vector<double> Correlate(const std::vector<float>& rec, const std::vector<float>& burst) {
    double be = 0;
    for (float x : burst) be += double(x) * x;
    std::vector<double> r(rec.size() > burst.size() ? rec.size() - burst.size() : 0);
    double e = 0;
    for (size_t i = 0; i < burst.size() && i < rec.size(); ++i) e += double(rec[i]) * rec[i];
    for (size_t k = 0; k < r.size(); ++k) {
        double dot = 0;
        for (size_t i = 0; i < burst.size(); ++i) dot += double(rec[k + i]) * burst[i];
        r[k] = e > 1e-9 ? dot / std::sqrt(e * be) : 0;
        e += double(rec[k + burst.size()]) * rec[k + burst.size()] - double(rec[k]) * rec[k];
        if (e < 0) e = 0;
    }
    return r;
}

// The median distance in ms between each burst's direct copy and its copy through the path; -1
// when the path delivered none.
double AddedDelayMs(kolt_test::PulseDaemon& daemon) {
    std::vector<float> burst = Burst();
    std::vector<float> signal(kSpacing * kBursts, 0.0f);
    for (unsigned b = 0; b < kBursts; ++b) std::copy(burst.begin(), burst.end(), signal.begin() + b * kSpacing);
    auto recorder = daemon.Record("out.monitor", kRate);
    auto player = daemon.Play("both", kRate, signal);
    std::vector<float> rec;
    while (rec.size() < signal.size() + kSpacing)
        if (!kolt_test::PulseDaemon::RecordedSamples(*recorder, rec)) break;
    std::vector<double> r = Correlate(rec, burst);
    std::vector<double> delays;
    size_t k = 0;
    while (k < r.size()) {
        // The next direct copy, then the strongest match within the spacing behind it.
        if (r[k] < 0.9) {
            ++k;
            continue;
        }
        size_t direct = k;
        while (direct + 1 < r.size() && r[direct + 1] > r[direct]) ++direct;
        size_t best = 0;
        double bestR = 0.5;
        for (size_t j = direct + kBurst / 2; j < r.size() && j < direct + kSpacing - kBurst; ++j)
            if (r[j] > bestR) bestR = r[j], best = j;
        if (best) delays.push_back(double(best - direct) * 1000.0 / kRate);
        k = direct + kSpacing - kBurst;
    }
    if (delays.size() < 3) return -1;
    std::sort(delays.begin(), delays.end());
    return delays[delays.size() / 2];
}

// The device's added delay, kept for the table row the loopback run writes beside its own.
double oursMs = -1;

// One row of the table of what users feel (scripts/bench gathers $BENCH_TABLE).
void Row(const char* figure, double ours, double anchor) {
    std::printf("%-58s %10.1f %10.1f %8.2f\n", figure, ours, anchor, anchor > 0 ? ours / anchor : 0.0);
    if (const char* path = std::getenv("BENCH_TABLE"))
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\t%.1f\t%.1f\t%.2f\n", figure, ours, anchor, anchor > 0 ? ours / anchor : 0.0);
            std::fclose(f);
        }
}

// The median of the runs; -1 when one of them failed.
double Median(std::vector<double> runs) {
    if (runs.empty() || *std::min_element(runs.begin(), runs.end()) < 0) return -1;
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Runs fn on the loop thread and waits for it.
class LoopCall : public UIoExec {
public:
    explicit LoopCall(IIoMux* mux) : mux(mux) {}
    void Run(std::function<void()> f) {
        std::unique_lock lock(m);
        fn = std::move(f);
        done = false;
        mux->SetExecLocked(this, nullptr);
        cv.wait(lock, [&] { return done; });
    }
    void IoExec(void*) override {
        std::lock_guard lock(m);
        fn();
        done = true;
        cv.notify_all();
    }

private:
    IIoMux* mux;
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> fn;
    bool done = false;
};

struct DelayRig {
    kolt_test::PulseDaemon daemon;
    DelayRig() {
        daemon.AddSource("mic", kRate, 1, "device.description=Microphone");
        daemon.AddSink("out", kRate, 1, "device.description=Speakers");
        daemon.Load("module-combine-sink", {"sink_name=both", "slaves=mic_feed,out", "rate=16000", "channels=1"});
    }
};

void BM_AddedDelay_Ours(benchmark::State& state) {
    Quiet();
    DelayRig rig;
    std::unique_ptr<PulseAudioSystem> system;
    if (PulseAudioSystem::Connect(rig.daemon.Server(), "ios_dsp bench", system) != kOk) {
        state.SkipWithError("no sound server");
        return;
    }
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    CopyUser user;
    auto dsp = ios_dsp::Create(mux.get(), nullptr, 160, system.get());
    dsp->SetUser(&user);
    std::string id;
    for (uint32_t i = 0; i < dsp->GetDeviceCount(); ++i)
        if (std::string(dsp->GetDeviceName(i)) == "Microphone + Speakers") id = dsp->GetDeviceId(i);
    if (id.empty()) {
        state.SkipWithError("the devices are not listed");
        return;
    }
    dsp->StartDevice(id.c_str(), AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
    std::thread loop([&] { mux->Run(); });
    LoopCall call(mux.get());
    double ms = -1;
    // Until the path carries sound (the units start, the server's streams fill), nothing is measured.
    for (int i = 0; i < 5 && AddedDelayMs(rig.daemon) < 0; ++i) {
    }
    std::vector<double> runs;
    for (auto _ : state) {
        double one = AddedDelayMs(rig.daemon);
        state.SetIterationTime(one > 0 ? one / 1000.0 : 0);
        runs.push_back(one);
    }
    ms = Median(runs);
    call.Run([&] { mux->Shutdown(); });
    loop.join();
    dsp.reset();
    if (ms < 0) state.SkipWithError("no copy came through the device");
    state.counters["added_ms"] = ms;
    oursMs = ms;
}

void BM_AddedDelay_ServerLoopback(benchmark::State& state) {
    DelayRig rig;
    int loopback = rig.daemon.Load("module-loopback", {"source=mic", "sink=out", "latency_msec=20"});
    if (loopback < 0) {
        state.SkipWithError("module-loopback did not load");
        return;
    }
    double ms = -1;
    // Until the path carries sound (the units start, the server's streams fill), nothing is measured.
    for (int i = 0; i < 5 && AddedDelayMs(rig.daemon) < 0; ++i) {
    }
    std::vector<double> runs;
    for (auto _ : state) {
        double one = AddedDelayMs(rig.daemon);
        state.SetIterationTime(one > 0 ? one / 1000.0 : 0);
        runs.push_back(one);
    }
    ms = Median(runs);
    if (ms < 0) state.SkipWithError("no copy came through the loopback");
    state.counters["added_ms"] = ms;
    if (ms > 0 && oursMs > 0) Row("speech delay added by the audio device, ms (server loopback)", oursMs, ms);
}

} // namespace

BENCHMARK(BM_Tick48k_Ours);
BENCHMARK(BM_Tick48k_SpeexConvertsAlone);
BENCHMARK(BM_AddedDelay_Ours)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddedDelay_ServerLoopback)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
