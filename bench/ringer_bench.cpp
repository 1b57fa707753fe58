// The platform ringer on a private sound server: from StartRinging to the first ringtone sample on
// the sink's monitor, beside paplay of the same file to the same sink, in one run. Both are read
// through one recorder of the monitor, so its own delay is in both figures.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/ios_ringer.h"
#include "platform/audio/pulse_system.h"
#include "platform/audio/sound_player.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/signal_search.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using kolt_test::PulseDaemon;

constexpr unsigned kRate = 16000;

// One server, sink, recorder and ringer for every benchmark of the run.
struct Setup {
    Setup() {
        std::filesystem::create_directories(root.path() + "/Documents/Ringtones");
        file = root.path() + "/Documents/Ringtones/Noise.wav";
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        std::vector<float> noise = kolt_test::TestNoise(kRate, 0.5f, 9);
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, noise.data(), sf_count_t(noise.size()));
        sf_close(f);
        daemon.AddSink("ring", kRate, 1, "device.description=ring");
        platform_audio::PulseAudioSystem::Connect(daemon.Server(), "ringer bench", system);
        platform_audio::SoundFolders folders{root.path() + "/Documents", ""};
        player = std::make_unique<platform_audio::SoundPlayer>(system.get(), folders, nullptr);
        mux.reset(IIoMux::Create(0));
        ringer = ios_ringer::Create(mux.get(), nullptr, system.get(), player.get(),
                                    platform_audio::SoundListText(folders, platform_audio::SoundKind::Ringtone), "",
                                    [](bool) {});
        recorder = daemon.Record("ring.monitor", kRate);
    }
    // Waits for the first sound on the monitor; false when none came within the limit.
    bool FirstSound() {
        for (;;) {
            std::vector<float> got;
            if (!PulseDaemon::RecordedSamples(*recorder, got)) return false;
            for (float s : got)
                if (std::fabs(s) > 0.01f) return true;
        }
    }
    // Reads until 200 ms of silence in a row have come.
    void Quiet() {
        size_t silent = 0;
        while (silent < kRate / 5) {
            std::vector<float> got;
            if (!PulseDaemon::RecordedSamples(*recorder, got)) return;
            for (float s : got) silent = std::fabs(s) > 0.01f ? 0 : silent + 1;
        }
    }

    kolt_test::TempRoot root;
    std::string file;
    PulseDaemon daemon;
    std::unique_ptr<platform_audio::PulseAudioSystem> system;
    std::unique_ptr<platform_audio::SoundPlayer> player;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ios_ringer> ringer;
    std::unique_ptr<kolt_test::PeerProcess> recorder;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_StartRingingToFirstSample(benchmark::State& state) {
    Setup& s = Shared();
    s.Quiet();
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        s.ringer->StartRinging("ring:output", 0, "0");
        if (!s.FirstSound()) state.SkipWithError("no sound on the monitor");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        s.ringer->StopRinging("ring:output");
        s.Quiet();
    }
}
BENCHMARK(BM_StartRingingToFirstSample)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PaplayToFirstSample(benchmark::State& state) {
    Setup& s = Shared();
    s.Quiet();
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        kolt_test::PeerProcess paplay({"/usr/bin/paplay", "-s", s.daemon.Server(), "-d", "ring", s.file});
        if (!s.FirstSound()) state.SkipWithError("no sound on the monitor");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        paplay.Stop();
        s.Quiet();
    }
}
BENCHMARK(BM_PaplayToFirstSample)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
