// The audio device interface on a private sound server: devices made with the server's modules, fed and
// recorded with pacat; every wait is for content (cross-correlation), never for a length of time.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/pulse_system.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/signal_search.h"
#include "tests/support/wait_limit.h"

using namespace platform_audio;
using kolt_test::PulseDaemon;

namespace {

const char* kHeadsetProps =
    "device.description='Headset A' device.bus=usb device.bus_path=pci-0000:00:14.0-usb-0:2:1.0 "
    "device.vendor.id=0b0e device.product.id=0348";

const Device* ByName(const std::vector<Device>& list, const std::string& name) {
    for (const Device& d : list)
        if (d.name == name) return &d;
    return nullptr;
}

// Samples a callback thread hands over, and the test thread waiting for them.
struct Collector {
    std::mutex mutex;
    std::condition_variable more;
    std::vector<float> samples;
    std::thread::id thread;

    void Add(const float* s, unsigned n) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), s, s + n);
        thread = std::this_thread::get_id();
        more.notify_all();
    }
    // Waits until the signal lies whole in what came; its offset, -1 after the wait limit.
    // The signal's offset once it has arrived whole, searched from `from` on; -1 after the limit.
    long AwaitSignal(const std::vector<float>& signal, size_t from = 0) {
        std::unique_lock lock(mutex);
        long found = -1;
        size_t searched = from;
        more.wait_for(lock, kolt_test::kWaitLimit, [&] {
            if (found < 0) {
                found = kolt_test::FindSignal(samples, signal, searched);
                if (found < 0 && samples.size() > searched + signal.size()) searched = samples.size() - signal.size();
            }
            return found >= 0 && size_t(found) + signal.size() <= samples.size();
        });
        return found >= 0 && size_t(found) + signal.size() <= samples.size() ? found : -1;
    }
};

class PulseSystemTest : public ::testing::Test {
protected:
    void Connect() { ASSERT_EQ(PulseAudioSystem::Connect(daemon.Server(), "platform audio test", system), kOk); }
    std::vector<Device> List() {
        std::vector<Device> list;
        EXPECT_TRUE(system->Devices(list));
        return list;
    }

    PulseDaemon daemon;
    std::unique_ptr<PulseAudioSystem> system;
};

TEST_F(PulseSystemTest, HeadsetIsOneUsbDeviceWithModelIdsAndItsRemovalReachesTheListener) {
    int out = daemon.AddSink("hsa_out", 48000, 1, kHeadsetProps);
    auto [feed, in] = daemon.AddSource("hsa_in", 48000, 1, kHeadsetProps);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    ASSERT_GE(daemon.AddSink("speaker", 16000, 2, "device.description=Speaker device.bus=pci"), 0);
    ASSERT_GE(daemon.Load("module-combine-sink", {"sink_name=both", "slaves=speaker,hsa_out"}), 0);
    Connect();

    std::vector<Device> list = List();
    const Device* headset = ByName(list, "Headset A");
    ASSERT_NE(headset, nullptr);
    EXPECT_EQ(headset->transport, kTransportUsb);
    EXPECT_EQ(headset->inputChannels, 1u);
    EXPECT_EQ(headset->outputChannels, 1u);
    EXPECT_EQ(headset->inputRate, 48000);
    EXPECT_EQ(headset->modelUid, "Headset A:0b0e:0348");
    // One device: UIDs of one key, differing only in their direction.
    ASSERT_GT(headset->inputUid.size(), 6u);
    std::string key = headset->inputUid.substr(0, headset->inputUid.size() - 6);
    EXPECT_EQ(headset->inputUid, key + ":input");
    EXPECT_EQ(headset->outputUid, key + ":output");
    EXPECT_EQ(system->TranslateUid(headset->outputUid), headset->id);

    const Device* speaker = ByName(list, "Speaker");
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->transport, kTransportBuiltIn);
    EXPECT_TRUE(speaker->inputUid.empty()); // its monitor is no input
    EXPECT_EQ(speaker->outputChannels, 2u);
    int aggregates = 0;
    for (const Device& d : list) aggregates += d.transport == kTransportAggregate;
    EXPECT_EQ(aggregates, 1) << "the combined sink";

    std::mutex mutex;
    std::condition_variable changed;
    int events = 0;
    std::thread::id listenerThread;
    system->SetDeviceListener([&] {
        std::lock_guard lock(mutex);
        ++events;
        listenerThread = std::this_thread::get_id();
        changed.notify_all();
    });
    ASSERT_TRUE(daemon.Unload(in));
    ASSERT_TRUE(daemon.Unload(out));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kolt_test::kWaitLimit, [&] { return events >= 2; }));
        EXPECT_NE(listenerThread, std::this_thread::get_id());
    }
    std::string gone = headset->outputUid;
    list = List();
    EXPECT_EQ(ByName(list, "Headset A"), nullptr);
    EXPECT_EQ(system->TranslateUid(gone), 0u);
}

TEST_F(PulseSystemTest, DefaultsAreTheServersAndCanBeSet) {
    ASSERT_GE(daemon.AddSink("first", 16000, 1, "device.description=First"), 0);
    ASSERT_GE(daemon.AddSink("second", 16000, 1, "device.description=Second"), 0);
    ASSERT_GE(daemon.AddSource("mic", 16000, 1, "device.description=Mic").second, 0);
    Connect();
    std::vector<Device> list = List();
    const Device* second = ByName(list, "Second");
    const Device* mic = ByName(list, "Mic");
    ASSERT_TRUE(second && mic);
    EXPECT_EQ(system->SetDefaultDevice(Scope::Output, second->id), kOk);
    EXPECT_EQ(system->SetDefaultDevice(Scope::Input, mic->id), kOk);
    EXPECT_EQ(system->SetDefaultDevice(Scope::Input, second->id), kErrNoDevice) << "no input side";
    uint32_t device = 0;
    EXPECT_EQ(system->DefaultDevice(Scope::Output, device), kOk);
    EXPECT_EQ(device, second->id);
    EXPECT_EQ(system->DefaultDevice(Scope::Input, device), kOk);
    EXPECT_EQ(device, mic->id);
    std::string line;
    ASSERT_TRUE(daemon.Pactl({"get-default-sink"}, &line));
    EXPECT_EQ(line, "second");
}

// A plain unit on one device at 16 kHz: what the server's source carries reaches the capture
// callback sample for sample, on the server's thread.
TEST_F(PulseSystemTest, FedSamplesReachTheCaptureCallback) {
    ASSERT_GE(daemon.AddSource("mic", 16000, 1, "device.description=Mic device.bus=usb").second, 0);
    Connect();
    const Device* mic = nullptr;
    std::vector<Device> list = List();
    ASSERT_NE(mic = ByName(list, "Mic"), nullptr);

    struct Context {
        IAudioUnit* unit;
        Collector collector;
        float buffer[8192];
    } context;
    std::unique_ptr<IAudioUnit> unit;
    ASSERT_EQ(system->CreateUnit(kHal, unit), kOk);
    context.unit = unit.get();
    ASSERT_EQ(unit->EnableIo(Scope::Input, kInputElement, true), kOk);
    ASSERT_EQ(unit->EnableIo(Scope::Output, kOutputElement, false), kOk);
    ASSERT_EQ(unit->SetCurrentDevice(kInputElement, mic->id), kOk);
    ASSERT_EQ(unit->SetRate(kInputElement, 16000), kOk);
    ASSERT_EQ(unit->SetCaptureCallback(
                  [](void* c, unsigned frames) {
                      auto* ctx = static_cast<Context*>(c);
                      while (frames > 0) {
                          unsigned n = std::min(frames, 8192u);
                          if (Status s = ctx->unit->Render(ctx->buffer, n)) return s;
                          ctx->collector.Add(ctx->buffer, n);
                          frames -= n;
                      }
                      return kOk;
                  },
                  &context),
              kOk);
    ASSERT_EQ(unit->Initialize(), kOk);
    ASSERT_EQ(unit->Start(), kOk);

    // A second of noise arrives whole: the server holds all of the feed before it plays it, and the
    // capture side loses nothing when this process is slow to take it.
    std::vector<float> signal = kolt_test::TestNoise(16000, 0.5f, 12345);
    // The server may drop the first milliseconds of a feed while its sink wakes: a lead-in goes first.
    std::vector<float> fed = kolt_test::TestNoise(1600, 0.5f, 1);
    fed.insert(fed.end(), signal.begin(), signal.end());
    auto player = daemon.Play("mic_feed", 16000, fed);
    long at = context.collector.AwaitSignal(signal);
    std::lock_guard lock(context.collector.mutex);
    float peak = 0;
    for (float v : context.collector.samples) peak = std::max(peak, std::fabs(v));
    ASSERT_GE(at, 0) << context.collector.samples.size() << " samples, peak " << peak;
    EXPECT_LE(kolt_test::LargestDifference(context.collector.samples, size_t(at), signal), 1.01 / 32768);
    EXPECT_NE(context.collector.thread, std::this_thread::get_id());
}

// Played frames leave through the device: its monitor carries them sample for sample.
TEST_F(PulseSystemTest, PlayedFramesReachTheSinksMonitor) {
    ASSERT_GE(daemon.AddSink("spk", 16000, 1, "device.description=Spk"), 0);
    Connect();
    const Device* spk = nullptr;
    std::vector<Device> list = List();
    ASSERT_NE(spk = ByName(list, "Spk"), nullptr);

    struct Context {
        std::vector<float> signal = kolt_test::TestNoise(16000, 0.5f, 777);
        std::atomic<size_t> played{0};
    } context;
    std::unique_ptr<IAudioUnit> unit;
    ASSERT_EQ(system->CreateUnit(kHal, unit), kOk);
    ASSERT_EQ(unit->EnableIo(Scope::Output, kOutputElement, true), kOk);
    ASSERT_EQ(unit->SetCurrentDevice(kOutputElement, spk->id), kOk);
    ASSERT_EQ(unit->SetRate(kOutputElement, 16000), kOk);
    ASSERT_EQ(unit->SetPlaybackCallback(
                  [](void* c, float* samples, unsigned frames) {
                      auto* ctx = static_cast<Context*>(c);
                      size_t at = ctx->played.load();
                      for (unsigned i = 0; i < frames; ++i) samples[i] = ctx->signal[(at + i) % ctx->signal.size()];
                      ctx->played = at + frames;
                      return kOk;
                  },
                  &context),
              kOk);
    auto recorder = daemon.Record("spk.monitor", 16000);
    ASSERT_EQ(unit->Initialize(), kOk);
    ASSERT_EQ(unit->Start(), kOk);

    // The callback plays the signal in a loop. On a loaded machine the unit's writer may miss the
    // server's deadline now and then: the server plays silence for what came late and keeps time. So
    // from the signal's start on every sample is the signal's at its place or such silence, until a
    // whole signal's worth has left.
    std::vector<float> recorded;
    long at = -1;
    kolt_test::InPlace carried;
    while (carried.matched < context.signal.size()) {
        ASSERT_TRUE(PulseDaemon::RecordedSamples(*recorder, recorded)) << "no recording within the wait limit";
        if (at < 0) at = kolt_test::FindSignal(recorded, context.signal);
        if (at < 0) continue;
        carried = kolt_test::SignalInPlace(recorded, size_t(at), context.signal);
        ASSERT_LT(carried.wrong, 0) << "a sample out of place at " << carried.wrong - at;
    }
    EXPECT_EQ(unit->Stop(), kOk);
}

// The voice unit asks the server for its echo canceller in the phone role, and stays on the default
// devices of its creation.
TEST_F(PulseSystemTest, VoiceUnitAsksForEchoCancellingOnTheDefaultsOfItsCreation) {
    ASSERT_GE(daemon.AddSink("first", 16000, 1, "device.description=First"), 0);
    ASSERT_GE(daemon.AddSink("second", 16000, 1, "device.description=Second"), 0);
    Connect();
    std::vector<Device> list = List();
    const Device* first = ByName(list, "First");
    const Device* second = ByName(list, "Second");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(system->SetDefaultDevice(Scope::Output, first->id), kOk);
    // Before the unit: its callback reads the tone until the unit has gone.
    std::vector<float> tone = kolt_test::TestNoise(3200, 0.25f, 99);
    std::unique_ptr<IAudioUnit> unit;
    ASSERT_EQ(system->CreateUnit(kVoiceProcessing, unit), kOk);
    ASSERT_EQ(system->SetDefaultDevice(Scope::Output, second->id), kOk);
    ASSERT_EQ(unit->EnableIo(Scope::Output, kOutputElement, true), kOk);
    ASSERT_EQ(unit->SetRate(kOutputElement, 16000), kOk);
    EXPECT_EQ(unit->SetCurrentDevice(kOutputElement, second->id), kErrUnsupported);
    static std::atomic<size_t> position{0};
    position = 0;
    ASSERT_EQ(unit->SetPlaybackCallback(
                  [](void* c, float* samples, unsigned frames) {
                      auto* t = static_cast<std::vector<float>*>(c);
                      for (unsigned i = 0; i < frames; ++i) samples[i] = (*t)[(position + i) % t->size()];
                      position += frames;
                      return kOk;
                  },
                  &tone),
              kOk);
    auto recorder = daemon.Record("first.monitor", 16000);
    ASSERT_EQ(unit->Initialize(), kOk);
    ASSERT_EQ(unit->Start(), kOk);
    std::vector<float> recorded;
    long at = -1;
    while (at < 0) {
        ASSERT_TRUE(PulseDaemon::RecordedSamples(*recorder, recorded)) << "nothing on the first sink";
        at = kolt_test::FindSignal(recorded, tone);
    }
    PeerProcess inputs({"/usr/bin/pactl", "-s", daemon.Server(), "list", "sink-inputs"});
    inputs.CloseInput();
    std::string text, line;
    while (inputs.ReadLine(line, kolt_test::kWaitLimit)) text += line + "\n";
    EXPECT_NE(text.find("media.role = \"phone\""), std::string::npos) << text;
    EXPECT_NE(text.find("filter.want = \"echo-cancel\""), std::string::npos) << text;
}

} // namespace
