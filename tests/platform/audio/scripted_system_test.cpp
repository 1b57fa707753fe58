// The scripted audio devices of the tests, and the rate converter both systems share.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/scripted_system.h"
#include "tests/support/signal_search.h"
#include "tests/support/wait_limit.h"

using namespace platform_audio;

namespace {

// Builds a device with one channel each way; "Headset A" gets the UIDs "Headset A:input" and
// "Headset A:output". The id is not set here: AddDevice returns it.
Device Duplex(const std::string& name, uint32_t transport = kTransportUsb) {
    Device d;
    d.name = name;
    d.inputUid = name + ":input";
    d.outputUid = name + ":output";
    d.inputChannels = d.outputChannels = 1;
    d.transport = transport;
    return d;
}

// A unit whose capture callback renders everything into `captured` and whose playback callback plays
// `toPlay` in a loop.
struct Endpoints {
    // Not owned. Attach sets it, and Capture needs it to call Render.
    IAudioUnit* unit = nullptr;
    std::vector<float> captured;
    // Frame counts as the device announced them, before Capture splits them, so a burst of 6000 is
    // one entry.
    std::vector<unsigned> captureCalls;
    std::vector<float> toPlay;
    // Total frames played, never wrapped; Play takes the remainder when it indexes.
    size_t played = 0;
    // Atomic because the device thread writes it and a test reads it while a playback callback is
    // still held there.
    std::atomic<int> playbackCalls{0};
    // Its size must match the limit of 2880 in Capture, or Render would write past the end.
    float buffer[2880];
    std::thread::id thread;

    static Status Capture(void* c, unsigned frames) {
        auto* e = static_cast<Endpoints*>(c);
        e->thread = std::this_thread::get_id();
        e->captureCalls.push_back(frames);
        while (frames > 0) {
            // 6000 frames are rendered as 2880, 2880 and 240.
            unsigned n = std::min(frames, 2880u);
            // A status other than kOk ends the callback at once. Pieces already rendered stay in
            // captured, the failed one adds nothing, and the call itself has already been counted
            // above.
            if (Status s = e->unit->Render(e->buffer, n)) return s;
            e->captured.insert(e->captured.end(), e->buffer, e->buffer + n);
            frames -= n;
        }
        return kOk;
    }
    static Status Play(void* c, float* samples, unsigned frames) {
        auto* e = static_cast<Endpoints*>(c);
        // An empty toPlay gives silence and also avoids a remainder by zero. With 480 samples and
        // 320 already played, the next call reads from 320 on and wraps after 160 frames.
        for (unsigned i = 0; i < frames; ++i)
            samples[i] = e->toPlay.empty() ? 0 : e->toPlay[(e->played + i) % e->toPlay.size()];
        e->played += frames;
        ++e->playbackCalls;
        return kOk;
    }
    // The unit keeps a pointer to this object, so the Endpoints must outlive it. The tests declare
    // it before the unit, and locals are destroyed in reverse order.
    void Attach(IAudioUnit& u) {
        unit = &u;
        ASSERT_EQ(u.SetCaptureCallback(&Capture, this), kOk);
        ASSERT_EQ(u.SetPlaybackCallback(&Play, this), kOk);
    }
};

class ScriptedSystemTest : public ::testing::Test {
protected:
    // A started unit of the subtype with both directions at 16 kHz.
    std::unique_ptr<IAudioUnit> Started(uint32_t subtype, Endpoints& e, uint32_t device = 0) {
        std::unique_ptr<IAudioUnit> unit;
        // EXPECT rather than ASSERT throughout, because a fatal assertion can't be used in a
        // function that returns a value.
        EXPECT_EQ(system.CreateUnit(subtype, unit), kOk);
        EXPECT_EQ(unit->EnableIo(Scope::Input, kInputElement, true), kOk);
        EXPECT_EQ(unit->EnableIo(Scope::Output, kOutputElement, true), kOk);
        // Device 0 means none was chosen, which the voice unit needs: it answers SetCurrentDevice
        // with kErrUnsupported.
        if (device) {
            EXPECT_EQ(unit->SetCurrentDevice(kInputElement, device), kOk);
            EXPECT_EQ(unit->SetCurrentDevice(kOutputElement, device), kOk);
        }
        EXPECT_EQ(unit->SetRate(kInputElement, 16000), kOk);
        EXPECT_EQ(unit->SetRate(kOutputElement, 16000), kOk);
        e.Attach(*unit);
        // Start on a unit that was not initialised returns kErrState, so this order is fixed.
        EXPECT_EQ(unit->Initialize(), kOk);
        EXPECT_EQ(unit->Start(), kOk);
        return unit;
    }

    // Units are locals of the test bodies, so they are gone before this member is destroyed.
    ScriptedAudioSystem system;
};

TEST_F(ScriptedSystemTest, DevicesDefaultsAndTheListenerOnTheDeviceThread) {
    std::mutex mutex;
    std::condition_variable changed;
    int events = 0;
    std::thread::id listenerThread;
    system.SetDeviceListener([&] {
        std::lock_guard lock(mutex);
        ++events;
        listenerThread = std::this_thread::get_id();
        changed.notify_all();
    });
    uint32_t headset = system.AddDevice(Duplex("Headset A"));
    Device out;
    out.name = "Speakers";
    out.outputUid = "spk";
    out.outputChannels = 2;
    uint32_t speakers = system.AddDevice(out);
    EXPECT_NE(headset, speakers);
    // The listener runs on another thread; without draining, the exact count below could be read
    // too early.
    system.Drain();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, 2);
        EXPECT_NE(listenerThread, std::this_thread::get_id());
    }
    std::vector<Device> list;
    ASSERT_TRUE(system.Devices(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(system.TranslateUid("spk"), speakers);
    EXPECT_EQ(system.TranslateUid("nothing"), 0u);

    uint32_t device = 1;
    // Adding devices does not make one of them the default.
    EXPECT_EQ(system.DefaultDevice(Scope::Output, device), kErrNoDevice);
    EXPECT_EQ(system.SetDefaultDevice(Scope::Input, speakers), kErrNoDevice) << "no input side";
    EXPECT_EQ(system.SetDefaultDevice(Scope::Output, speakers), kOk);
    EXPECT_EQ(system.DefaultDevice(Scope::Output, device), kOk);
    EXPECT_EQ(device, speakers);

    // Failures set by the test: once, then gone.
    system.Fail("Devices", kErrServer, 1);
    // The part after the colon limits the failure to one scope, and the status given comes back
    // unchanged.
    system.Fail("DefaultDevice:output", -50, 1);
    EXPECT_FALSE(system.Devices(list));
    EXPECT_EQ(list.size(), 2u) << "the caller's list stays";
    EXPECT_EQ(system.DefaultDevice(Scope::Output, device), -50);
    EXPECT_TRUE(system.Devices(list));
    EXPECT_EQ(system.DefaultDevice(Scope::Output, device), kOk);

    system.RemoveDevice(speakers);
    system.Drain();
    // The headset has an output side too, but is not promoted when the default is removed.
    EXPECT_EQ(system.DefaultDevice(Scope::Output, device), kErrNoDevice);
    std::lock_guard lock(mutex);
    // Two additions and one removal: changing the default and the injected failures raised no
    // event.
    EXPECT_EQ(events, 3);
}

TEST_F(ScriptedSystemTest, TheClockDrivesBothCallbacksFromTheDevicesSamples) {
    uint32_t headset = system.AddDevice(Duplex("Headset A"));
    uint32_t other = system.AddDevice(Duplex("Other"));
    Endpoints e;
    e.toPlay = kolt_test::TestNoise(480, 0.5f);
    auto unit = Started(kHal, e, headset);
    std::vector<float> voice = kolt_test::TestNoise(480, 0.25f, 4);
    // 480 samples last 30 ms at 16 kHz, so the second step of 320 frames finds only 160 left and
    // the rest is silence.
    system.Feed(headset, voice);
    // Different noise on the second device, so that samples taken from the wrong feed would show.
    system.Feed(other, kolt_test::TestNoise(480, 0.25f, 5));
    system.Advance(20);
    system.Advance(20);
    ASSERT_EQ(e.captureCalls, (std::vector<unsigned>{320, 320}));
    EXPECT_EQ(std::vector<float>(e.captured.begin(), e.captured.begin() + 480), voice);
    EXPECT_EQ(e.captured[500], 0.0f) << "silence once the feed is used up";
    EXPECT_NE(e.thread, std::this_thread::get_id());
    std::vector<float> played = system.Played(headset);
    ASSERT_EQ(played.size(), 640u);
    // Only the first 480 are compared, because from there on toPlay starts over.
    EXPECT_EQ(std::vector<float>(played.begin(), played.begin() + 480), e.toPlay);
    EXPECT_TRUE(system.Played(other).empty());

    // Stopped: no callback; started again: callbacks again.
    ASSERT_EQ(unit->Stop(), kOk);
    system.Advance(20);
    EXPECT_EQ(e.captureCalls.size(), 2u);
    EXPECT_EQ(e.playbackCalls, 2);
    ASSERT_EQ(unit->Start(), kOk);
    system.Advance(10);
    EXPECT_EQ(e.captureCalls.back(), 160u);
    EXPECT_EQ(e.playbackCalls, 3);
}

TEST_F(ScriptedSystemTest, VoiceUnitStaysOnTheDefaultsOfItsCreation) {
    uint32_t a = system.AddDevice(Duplex("A"));
    uint32_t b = system.AddDevice(Duplex("B"));
    ASSERT_EQ(system.SetDefaultDevice(Scope::Input, a), kOk);
    ASSERT_EQ(system.SetDefaultDevice(Scope::Output, a), kOk);
    Endpoints e;
    e.toPlay = {0.5f};
    // No device is passed, so the unit takes A, the default at this moment; the defaults must be
    // set before this line.
    auto unit = Started(kVoiceProcessing, e);
    EXPECT_EQ(unit->SetCurrentDevice(kOutputElement, b), kErrUnsupported);
    ASSERT_EQ(system.SetDefaultDevice(Scope::Output, b), kOk);
    system.Advance(20);
    EXPECT_EQ(system.Played(a).size(), 320u);
    EXPECT_TRUE(system.Played(b).empty());
}

TEST_F(ScriptedSystemTest, BurstStallHoldAndFailures) {
    uint32_t d = system.AddDevice(Duplex("D"));
    Endpoints e;
    auto unit = Started(kHal, e, d);
    // One capture callback told of 6000 frames at once.
    system.BurstNextCapture(6000);
    system.Advance(20);
    // The burst replaces the 320 frames this step would have brought, it does not add to them.
    EXPECT_EQ(e.captureCalls, (std::vector<unsigned>{6000}));
    EXPECT_EQ(e.captured.size(), 6000u);
    // A device that never plays.
    system.StallPlayback(true);
    system.Advance(20);
    // The one call is from the burst step: capture goes on while playback is stalled.
    EXPECT_EQ(e.playbackCalls, 1);
    EXPECT_EQ(e.captureCalls.size(), 2u);
    system.StallPlayback(false);
    // A playback callback held until the test releases it.
    system.Hold();
    // Advance would wait here for the held callback, and this thread could never reach Release.
    system.AdvanceAsync(20);
    system.WaitHeld();
    // The hold takes effect before the callback's body has counted itself.
    EXPECT_EQ(e.playbackCalls, 1);
    system.Release();
    system.Drain();
    EXPECT_EQ(e.playbackCalls, 2);
    // A failing render reaches the callback; failing operations answer with the status asked for.
    system.Fail("Render", -10863, 1);
    system.Advance(20);
    EXPECT_EQ(e.captureCalls.size(), 4u);
    // The four calls are burst, stall, hold and failed render; the last was counted but added no
    // samples.
    EXPECT_EQ(e.captured.size(), 6000u + 320 + 320) << "the failed render delivered nothing";
    system.Fail("Start", -66, 1);
    ASSERT_EQ(unit->Stop(), kOk);
    EXPECT_EQ(unit->Start(), -66);
    // The injected failure was used up by the first Start, and a failed start leaves the unit able
    // to start again.
    EXPECT_EQ(unit->Start(), kOk);
    std::unique_ptr<IAudioUnit> uninitialised;
    ASSERT_EQ(system.CreateUnit(kHal, uninitialised), kOk);
    EXPECT_EQ(uninitialised->Start(), kErrState);
    // A unit counts as live from its creation, initialised or not.
    EXPECT_EQ(system.LiveUnits(), 2u);
    uninitialised.reset();
    EXPECT_EQ(system.LiveUnits(), 1u);
    std::vector<std::string> calls = system.Calls();
    EXPECT_EQ(calls.front(), "CreateUnit ahal #1");
    // Units are numbered in order of creation, and the first is still alive here, so the last
    // entry belongs to the second.
    EXPECT_EQ(calls.back(), "Dispose #2");
}

// A capture callback the device thread has entered may still run after Stop: destroying its unit
// waits for it.
TEST_F(ScriptedSystemTest, DestroyingAUnitWaitsForItsRunningCaptureCallback) {
    uint32_t d = system.AddDevice(Duplex("D"));
    Endpoints e;
    auto unit = Started(kHal, e, d);
    system.HoldCapture();
    system.AdvanceAsync(20);
    system.WaitHeld();
    // Stop returns although the capture callback is still held.
    ASSERT_EQ(unit->Stop(), kOk);
    // Destruction blocks until the callback ends, so it needs its own thread while this one goes
    // on to release the callback.
    std::thread destroyer([&] { unit.reset(); });
    // Makes sure the destruction has begun; otherwise the live count below would prove nothing.
    system.WaitDisposing();
    EXPECT_EQ(system.LiveUnits(), 1u) << "not gone while its callback runs";
    system.Release();
    destroyer.join();
    system.Drain();
    EXPECT_EQ(system.LiveUnits(), 0u);
    EXPECT_EQ(e.captureCalls, std::vector<unsigned>{320}) << "the entered callback ran to its end";
}

// The converter as the device side uses it: rates 16 and 48 kHz both ways, input pulled in pieces
// from a ring; a 1 kHz tone stays a 1 kHz tone at its level.
TEST(SincConverterTest, ToneKeepsFrequencyAndLevelBothWays) {
    // The third pair has a ratio that is not a whole number, 441 to 160.
    for (auto [in, out] : {std::pair{16000.0, 48000.0}, std::pair{48000.0, 16000.0}, std::pair{16000.0, 44100.0}}) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        std::unique_ptr<IAudioConverter> converter;
        ASSERT_EQ(CreateSincConverter(in, out, converter), kOk);
        struct Ring {
            std::vector<float> samples;
            size_t read = 0;
            static unsigned Input(void* c, unsigned wanted, const float** data) {
                auto* r = static_cast<Ring*>(c);
                // contiguous up to a ring end every 700 samples
                size_t end = std::min(r->samples.size(), (r->read / 700 + 1) * 700);
                // With 600 read and 960 wanted, the piece ends at 700 and has 100 samples; the
                // next starts at 700. Once all samples are read this gives 0, which is the end of
                // the input.
                unsigned n = unsigned(std::min<size_t>(wanted, end - r->read));
                *data = r->samples.data() + r->read;
                r->read += n;
                return n;
            }
        } ring;
        // One second of tone, so the converted length should be close to the output rate itself.
        for (int i = 0; i < int(in); ++i) ring.samples.push_back(0.5f * std::sin(2 * M_PI * 1000 * i / in));
        std::vector<float> converted;
        float block[960];
        for (;;) {
            unsigned produced = 0;
            ASSERT_EQ(converter->Fill(block, 960, produced, &Ring::Input, &ring), kOk);
            converted.insert(converted.end(), block, block + produced);
            // A short block means that the input has run out; a short piece from the ring does
            // not, since Fill asks again.
            if (produced < 960) break;
        }
        EXPECT_NEAR(double(converted.size()), out, out * 0.01);
        // Frequency from the zero crossings, level from the RMS, past the filter's settling.
        int crossings = 0;
        double energy = 0;
        // Leaves out a tenth of a second at each end, 4800 samples at 48 kHz. This also keeps the
        // index i - 1 below in range.
        size_t from = size_t(out / 10), to = converted.size() - size_t(out / 10);
        for (size_t i = from; i < to; ++i) {
            crossings += (converted[i - 1] < 0) != (converted[i] < 0);
            energy += converted[i] * converted[i];
        }
        double seconds = double(to - from) / out;
        // A sine crosses zero twice a period: about 1600 crossings in the remaining 0.8 seconds
        // give 1000 Hz.
        EXPECT_NEAR(crossings / 2.0 / seconds, 1000, 5);
        // The RMS of a sine is its peak divided by the square root of two, here about 0.354.
        EXPECT_NEAR(std::sqrt(energy / (to - from)), 0.5 / std::sqrt(2.0), 0.02);
    }
    std::unique_ptr<IAudioConverter> none;
    EXPECT_EQ(CreateSincConverter(0, 16000, none), kErrFormat);
    // A refused rate leaves the caller's pointer empty.
    EXPECT_EQ(none, nullptr);
}

} // namespace
