// The platform audio device on the scripted audio system: device list, start and stop, the processing
// tick, the watchdog and the mended edges. The loop's timers run on the test clock; the device clock
// moves only when the test advances it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "client/audio/audio_shell.h"
#include "client/audio/ios_dsp.h"
#include "client/service/clientsockets.h"
#include "platform/audio/scripted_system.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_clock.h"
#include "tests/support/trace_keeper.h"

using namespace platform_audio;

namespace {

// What the shell was told: system log lines and route notifications.
struct ShellRecord {
    std::mutex mutex;
    std::vector<std::string> log, routes;
    static ShellRecord& Get() {
        static ShellRecord r;
        return r;
    }
    static void Install() {
        AudioShell shell;
        shell.log = [](const char* line) {
            std::lock_guard lock(Get().mutex);
            Get().log.push_back(line);
        };
        shell.route = [](const char* name) {
            std::lock_guard lock(Get().mutex);
            Get().routes.push_back(name);
        };
        audio_shell_install(shell);
        std::lock_guard lock(Get().mutex);
        Get().log.clear();
        Get().routes.clear();
    }
    static std::vector<std::string> Routes() {
        std::lock_guard lock(Get().mutex);
        return Get().routes;
    }
    static bool Logged(const std::string& text) {
        std::lock_guard lock(Get().mutex);
        for (const std::string& l : Get().log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

class AudioLog : public IInstanceLog {
public:
    AudioLog() { logFlags = LOG_AUDIO; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "audio"; }
};

// The audio device manager's side: frames seen, and a frame to play.
class PhoneUser : public UAudioPhone {
public:
    void AudioFrame(IAudioPhone* phone) override {
        const int16_t* in = phone->GetRecordFrame();
        captured.insert(captured.end(), in, in + frameIn);
        int16_t* out = phone->GetPlayFrame();
        for (unsigned i = 0; i < frameOut; ++i) out[i] = play.empty() ? 0 : play[(played + i) % play.size()];
        played += frameOut;
        ++frames;
    }
    void AudioDeviceList(void* context) override { lists.push_back(context); }
    void AudioRouteChanged(const char*) override {}
    void HookKeyReceived(const char* id, uint8_t key) override {
        keys.push_back(std::string(id) + " " + std::to_string(key));
    }
    void HookDeviceMsg(const char*, const char*) override {}
    void CloseAudioPhoneComplete() override { closed = true; }
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}

    unsigned frameIn = 320, frameOut = 320;
    std::vector<int16_t> captured, play;
    size_t played = 0;
    int frames = 0;
    std::vector<void*> lists;
    std::vector<std::string> keys;
    bool closed = false;
};

Device Duplex(const std::string& name, uint32_t transport, const std::string& key) {
    Device d;
    d.name = name;
    d.inputUid = key + ":input";
    d.outputUid = key + ":output";
    d.inputChannels = d.outputChannels = 1;
    d.inputRate = d.outputRate = 16000;
    d.transport = transport;
    return d;
}

// The delays a HoldingClock holds: set by the test's thread, read by the loop's.
class HeldDelays {
public:
    HeldDelays& operator=(std::initializer_list<unsigned> ms) {
        std::lock_guard<std::mutex> lock(mutex);
        delays = ms;
        return *this;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        delays.clear();
    }
    bool count(unsigned ms) const {
        std::lock_guard<std::mutex> lock(mutex);
        return delays.count(ms) != 0;
    }

private:
    mutable std::mutex mutex;
    std::set<unsigned> delays;
};

// A test clock that can hold the timers of given delays for an hour, so a test can see that
// something did not happen before them, or run them one expiry at a time when it chooses.
class HoldingClock : public TestClock {
public:
    using TestClock::TestClock;
    unsigned TimerDelay(ITimer* timer, unsigned ms) override {
        if (stepping) return 0;
        unsigned d = TestClock::TimerDelay(timer, ms);
        if (!held.count(ms)) return d;
        heldTimers[ms] = timer;
        return 3600000;
    }
    // Lets the held timer last started with ms expire now (it runs on the loop's next pass); false
    // when none waits. The start this takes is not recorded.
    bool Step(unsigned ms) {
        if (!Holds(ms)) return false;
        auto it = heldTimers.find(ms);
        stepping = true;
        it->second->Start(ms);
        stepping = false;
        return true;
    }
    // Whether a held timer of ms waits.
    bool Holds(unsigned ms) const {
        auto it = heldTimers.find(ms);
        return it != heldTimers.end() && it->second->IsRunning();
    }
    // Forgets the starts and the held timers (their device may go after this).
    void Clear() {
        TestClock::Clear();
        heldTimers.clear();
    }
    HeldDelays held;

private:
    std::map<unsigned, ITimer*> heldTimers;
    bool stepping = false;
};

class IosDspTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        ShellRecord::Install();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        // The delayed stop's second runs ten times faster. The tick's 20 ms waits for the test, which
        // runs one tick per 20 ms of the device: the watchdog counts ticks, and with two free clocks
        // a test thread that the machine holds back a moment would see it rebuild the units.
        clock = std::make_unique<HoldingClock>(mux.get(), 10, 10, 1000);
        clock->held = {20};
        // Two devices by default: the voice unit, without gain stages, so samples pass unchanged.
        Device in = Duplex("Microphone", kTransportVirtual, "mic");
        in.outputUid.clear();
        in.outputChannels = 0;
        Device out = Duplex("Speakers", kTransportVirtual, "spk");
        out.inputUid.clear();
        out.inputChannels = 0;
        mic = system.AddDevice(in);
        speakers = system.AddDevice(out);
        system.SetDefaultDevice(Scope::Input, mic);
        system.SetDefaultDevice(Scope::Output, speakers);
        system.Drain();
    }
    void TearDown() override {
        dsp.reset(); // the loop has ended: nothing runs beside
        driver.reset();
        clock.reset();
        mux.reset();
        TraceKeeper::Stop();
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    bool Await(std::function<bool()> pred, int ms = kolt_test::kWaitLimitMs) {
        return driver->Await(std::move(pred), ms);
    }
    void Make(unsigned exec = 160, std::unique_ptr<IHeadsetProvider> headsets = nullptr,
              ISocketProvider* tcp = nullptr) {
        OnLoop([&] {
            dsp = ios_dsp::Create(mux.get(), &log, exec, &system, std::move(headsets), tcp);
            dsp->SetUser(&user);
        });
    }
    // Advances the device clock, and runs a held tick after each step of it, until the condition
    // holds on the loop.
    bool DriveUntil(std::function<bool()> pred, unsigned ms = 20) {
        auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
        for (;;) {
            bool holds = false;
            OnLoop([&] { holds = pred(); });
            if (holds) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            system.Advance(ms);
            if (!StepTick(false)) return false;
        }
    }
    // On the loop: the units are built.
    bool Units() { return dsp->HasUnits() && system.LiveUnits() > 0; }
    // Runs one tick of the held 20 ms processing timer and waits until it has run (each tick starts
    // the timer again). needed: waits for the tick to be held first; otherwise, with none held, does
    // nothing.
    bool StepTick(bool needed = true) {
        if (needed && !TickHeld()) return false;
        size_t before = 0;
        bool stepped = false;
        OnLoop([&] {
            before = clock->DelaysWithin(20, 20).size();
            stepped = clock->Step(20);
        });
        if (!stepped) return !needed;
        return Await([&] { return clock->DelaysWithin(20, 20).size() > before; });
    }
    // Waits until the processing timer waits for the test (the device's first tick has run).
    bool TickHeld() {
        return Await([&] { return clock->Holds(20); });
    }
    int Count(const std::string& call) {
        int n = 0;
        for (const std::string& c : system.Calls()) n += c.rfind(call, 0) == 0;
        return n;
    }

    ScriptedAudioSystem system;
    uint32_t mic = 0, speakers = 0;
    AudioLog log;
    PhoneUser user;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<HoldingClock> clock;
    std::unique_ptr<ios_dsp> dsp;
};

// Before the first enumeration there is no list: the accessors answer empty instead of reading an
// entry 0 that does not exist.
TEST_F(IosDspTest, AccessorsAnswerEmptyBeforeTheFirstEnumeration) {
    system.Fail("Devices", kErrServer, 1);
    driver->Play([&] {
        Make();
        OnLoop([&] {
            EXPECT_EQ(dsp->GetDeviceCount(), 0u);
            EXPECT_STREQ(dsp->GetDeviceId(0), "");
            EXPECT_STREQ(dsp->GetDeviceName(3), "");
            EXPECT_EQ(dsp->GetDeviceType(0), 0);
            EXPECT_EQ(dsp->GetDeviceCapabilities(1), 0);
            dsp->QueryDevices(&user);
        });
        ASSERT_TRUE(Await([&] { return !user.lists.empty(); }));
        OnLoop([&] {
            EXPECT_EQ(user.lists[0], &user);
            ASSERT_EQ(dsp->GetDeviceCount(), 2u);
            EXPECT_STREQ(dsp->GetDeviceName(0), "Default");
            EXPECT_STREQ(dsp->GetDeviceName(9), "Default") << "past the end reads entry 0";
            EXPECT_STREQ(dsp->GetDeviceId(1), "mic:input\nspk:output");
            EXPECT_STREQ(dsp->GetDeviceName(1), "Microphone + Speakers");
        });
    });
}

// Frames hold 320 samples and the tick runs every E / 8 ms: E is kept within 8..160, with a trace.
TEST_F(IosDspTest, ExecIntervalIsClampedToWhatTheFramesHold) {
    struct Case {
        unsigned asked, used;
        bool traced;
    };
    driver->Play([&] {
        for (const Case& c : {Case{400, 160, true}, Case{161, 160, true}, Case{4, 8, true}, Case{0, 8, true},
                              Case{80, 80, false}, Case{160, 160, false}}) {
            SCOPED_TRACE(c.asked);
            TraceKeeper::Clear();
            {
                Make(c.asked);
                OnLoop([&] {
                    EXPECT_EQ(dsp->ExecInterval(), c.used);
                    clock->Clear();
                    user.frames = 0;
                    user.frameIn = user.frameOut = c.used * 2;
                    dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
                });
                ASSERT_TRUE(DriveUntil([&] { return user.frames >= 3; }, 20));
                OnLoop([&] {
                    EXPECT_EQ(TraceKeeper::Has("outside 8..160"), c.traced);
                    std::vector<unsigned> ticks;
                    for (unsigned d : clock->DelaysWithin(1, 20))
                        if (d != 5) ticks.push_back(d); // 5: the loop driver's own
                    ASSERT_GE(ticks.size(), 2u) << testing::PrintToString(clock->AllDelays());
                    EXPECT_EQ(ticks[0], 1u) << "the first tick at once";
                    EXPECT_EQ(std::vector<unsigned>(ticks.begin() + 1, ticks.end()),
                              std::vector<unsigned>(ticks.size() - 1, c.used / 8));
                    dsp.reset();
                });
            }
        }
    });
}

// Full scale and beyond saturate; the rounding lifts negative samples by one. The mixer gets the
// samples at half scale, as the voice unit doubles what it plays.
TEST_F(IosDspTest, CaptureAtFullScaleSaturatesAndEntersAtHalfScale) {
    driver->Play([&] {
        Make();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        OnLoop([&] { user.captured.clear(); });
        std::vector<float> fed(320, 0.0f);
        const float in[] = {1.0f, 1.5f, 4.0f, -1.0f, -1.5f, 0.5f, -0.5f, 0.25f, 32767 / 32768.0f};
        // saturated to 16 bits, then halved with rounding for the mixer
        const int16_t out[] = {16383, 16383, 16383, -16383, -16384, 8192, -8191, 4096, 16383};
        std::copy(std::begin(in), std::end(in), fed.begin());
        system.Feed(mic, fed);
        // The fed samples come after whatever silence was queued before them: the first non-zero one.
        auto first = [&] {
            return std::find_if(user.captured.begin(), user.captured.end(), [](int16_t v) { return v != 0; });
        };
        ASSERT_TRUE(DriveUntil([&] { return user.captured.end() - first() >= 9; }));
        OnLoop([&] {
            auto at = first();
            EXPECT_EQ(std::vector<int16_t>(at, at + 9), std::vector<int16_t>(std::begin(out), std::end(out)));
        });
    });
}

// "" is the Default entry on the system defaults, as handset; a second start keeps the units, a stop
// followed within the second by a start keeps them running, the delayed stop ends them.
TEST_F(IosDspTest, DefaultStartsAsHandsetAndAQuickRestartKeepsTheUnits) {
    driver->Play([&] {
        Make();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        EXPECT_EQ(ShellRecord::Routes(), std::vector<std::string>{"onHandsetStart"});
        OnLoop([&] { EXPECT_EQ(dsp->Subtype(), kVoiceProcessing) << "mic:input and spk:output are two devices"; });
        int created = Count("CreateUnit");
        EXPECT_EQ(created, 1);
        OnLoop([&] {
            dsp->StopDevice("");
            dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
        });
        system.Advance(20);
        ASSERT_TRUE(DriveUntil([&] { return user.frames > 10; }));
        EXPECT_EQ(Count("CreateUnit"), created);
        EXPECT_EQ(Count("Dispose"), 0);
        OnLoop([&] { dsp->StopDevice(""); });
        ASSERT_TRUE(Await([&] { return system.LiveUnits() == 0; }));
        EXPECT_TRUE(TraceKeeper::Has("AUDIO Codec mode change after delay"));
        EXPECT_EQ(ShellRecord::Routes(), (std::vector<std::string>{"onHandsetStart", "onHandsetEnd"}));
    });
}

// Which unit a pair of UIDs gets: one device (HAL units with gain stages) or two (the voice unit).
TEST_F(IosDspTest, SubtypeFollowsTheUids) {
    struct Case {
        const char* id;
        uint32_t subtype;
    };
    const Case cases[] = {
        {"usb-1:input\nusb-1:output", kHal},    // remainders "input" and "output"
        {"AppleHDA:12:1\nAppleHDA:12:2", kHal}, // differ in the last character
        {"Headset-abc\nHeadset-xyz", kHal},     // three characters left
        {"BuiltInMicrophoneDevice\nBuiltInSpeakerDevice", kVoiceProcessing},
        {"mic-a:input\nspeaker-b:output", kVoiceProcessing},
    };
    driver->Play([&] {
        Make();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            OnLoop([&] {
                dsp->StartDevice(c.id, AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
                EXPECT_EQ(dsp->Subtype(), c.subtype);
            });
        }
    });
}

// The device delay is what the system holds of the playback stream: what its units ask for before a
// unit runs, what the started unit was granted after, in whole 20 ms steps up to 120 ms.
TEST_F(IosDspTest, DeviceDelayFollowsWhatTheSystemHoldsOfThePlayback) {
    const std::vector<std::pair<double, uint16_t>> steps = {{0.0, 160},   {0.020, 160}, {0.030, 320}, {0.040, 320},
                                                            {0.041, 480}, {0.120, 960}, {0.5, 960}};
    for (const auto& [seconds, delay] : steps) EXPECT_EQ(ios_dsp::DeviceDelayOf(seconds), delay) << seconds;
    system.SetLatency(0.040);
    driver->Play([&] {
        Make();
        uint16_t before = 0, after = 0;
        OnLoop([&] { before = dsp->GetDeviceDelay(); });
        EXPECT_EQ(before, 320);
        system.SetLatency(0.100); // the server grants more than was asked
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        OnLoop([&] { after = dsp->GetDeviceDelay(); });
        EXPECT_EQ(after, 800);
    });
}

// A playback callback that never comes: after 25 ticks the watchdog rebuilds the units; meanwhile the
// queue is cut back to 120 ms. The test runs the ticks itself, each after 20 ms of the device, so the
// loop's and the device's clocks keep in step however the machine schedules the threads.
TEST_F(IosDspTest, WatchdogRebuildsWhenPlaybackNeverStarts) {
    system.StallPlayback(true);
    driver->Play([&] {
        Make();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        ASSERT_TRUE(TickHeld());
        // Armed: E more per tick until 4000 (25 ticks of 160).
        uint32_t armed = 0;
        OnLoop([&] { armed = dsp->Watchdog(); });
        ASSERT_LT(armed, 4000u);
        EXPECT_EQ(armed % 160, 0u);
        unsigned ticks = 0;
        while (!TraceKeeper::Has("AUDIO audio start watchdog triggered")) {
            ASSERT_LT(ticks, 25u);
            system.Advance(20);
            ASSERT_TRUE(StepTick());
            ++ticks;
            if (!TraceKeeper::Has("watchdog triggered"))
                OnLoop([&] { EXPECT_EQ(dsp->Watchdog(), armed + 160 * ticks); });
        }
        EXPECT_EQ(armed + 160 * ticks, 4000u);
        EXPECT_TRUE(TraceKeeper::Has("AUDIO adjust "));
        ASSERT_TRUE(DriveUntil([&] { return Count("CreateUnit") == 2 && Units(); }));
        // Playback flows: the watchdog is disarmed at the first consumed samples and stays quiet.
        system.StallPlayback(false);
        bool flowing = false;
        for (int i = 0; i < 200 && !flowing; ++i) {
            system.Advance(20);
            ASSERT_TRUE(StepTick());
            OnLoop([&] { flowing = dsp->Watchdog() == ios_dsp::kDisarmed && user.frames > 60; });
        }
        EXPECT_TRUE(flowing);
        EXPECT_EQ(TraceKeeper::With("watchdog triggered").size(), 1u);
    });
}

// A microphone that delivers nothing (suspended, dead): playback runs on its own clock, the frames
// it needs run on silence, so the far end is still heard and the channels still send; the watchdog
// judges the playback by its own stream and never rebuilds the units for the missing capture.
TEST_F(IosDspTest, PlaybackRunsOnItsOwnClockWithoutCapture) {
    system.StallCapture(true);
    driver->Play([&] {
        Make();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        ASSERT_TRUE(TickHeld());
        for (int i = 0; i < 50; ++i) {
            system.Advance(20);
            ASSERT_TRUE(StepTick());
        }
        OnLoop([&] {
            EXPECT_EQ(dsp->Watchdog(), ios_dsp::kDisarmed);
            EXPECT_GE(user.frames, 40) << "a frame for about every 20 ms the device played";
            EXPECT_TRUE(std::all_of(user.captured.begin(), user.captured.end(), [](int16_t v) { return v == 0; }));
        });
        EXPECT_FALSE(TraceKeeper::Has("watchdog triggered"));
        EXPECT_EQ(Count("CreateUnit"), 1);
    });
}

// The platform may still run a capture callback after Stop: the watchdog's rebuild disposes of the
// units while one runs, and the callback renders from its unit to its end before the unit goes.
TEST_F(IosDspTest, CaptureCallbackThatRunsThroughADisposalKeepsItsUnit) {
    system.StallPlayback(true);
    driver->Play([&] {
        Make();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        ASSERT_TRUE(TickHeld());
        // The device thread enters a capture callback and stays there.
        system.HoldCapture();
        system.AdvanceAsync(20);
        system.WaitHeld();
        EXPECT_FALSE(TraceKeeper::Has("watchdog triggered"));
        // Now the ticks run on their own, and no playback disarms the watchdog: its rebuild disposes
        // of the units and waits there for that callback.
        OnLoop([&] {
            clock->held.clear();
            ASSERT_TRUE(clock->Step(20));
        });
        system.WaitDisposing();
        EXPECT_TRUE(TraceKeeper::Has("AUDIO audio start watchdog triggered"));
        // The tick that rebuilds is the last to run on its own: left free, the ticks would rebuild the
        // new units too after 25 more of them (playback still stalls), a moment a slow test thread
        // misses between two looks at the units.
        clock->held = {20};
        system.Release();
        ASSERT_TRUE(DriveUntil([&] { return Count("CreateUnit") == 2 && Units(); }));
        EXPECT_EQ(Count("Dispose"), 1);
    });
}

// A capture callback told of 6000 frames keeps the last 2880 of them.
TEST_F(IosDspTest, LongCaptureKeepsTheLast2880Samples) {
    driver->Play([&] {
        Make();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        ASSERT_TRUE(DriveUntil([&] { return user.frames > 0; }));
        OnLoop([&] { user.captured.clear(); });
        std::vector<float> ramp(6000);
        for (int i = 0; i < 6000; ++i) ramp[i] = float(i) / 32768.0f;
        system.Feed(mic, ramp);
        system.BurstNextCapture(6000);
        // After whatever silence was queued before: the ramp from 3120 on, and nothing of it earlier.
        auto first = [&] {
            return std::find_if(user.captured.begin(), user.captured.end(), [](int16_t v) { return v != 0; });
        };
        ASSERT_TRUE(DriveUntil([&] { return user.captured.end() - first() >= 2880; }));
        OnLoop([&] {
            std::vector<int16_t> expected;
            for (int i = 3120; i < 6000; ++i) expected.push_back(int16_t((i + 1) >> 1)); // at half scale
            auto at = first();
            EXPECT_EQ(std::vector<int16_t>(at, at + 2880), expected);
        });
    });
}

// Stopping asks the playback callback for a handshake and waits at most 280 ms for it.
TEST_F(IosDspTest, StoppingWaitsForThePlaybackCallbackAtMost280Ms) {
    driver->Play([&] {
        Make();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        system.Advance(20);
        // A callback that completes after the request: the wait ends with it.
        system.Hold();
        system.AdvanceAsync(20);
        system.WaitHeld();
        // The loop waits inside the stop: this thread watches the trace, not the loop.
        std::thread release([&] {
            while (!TraceKeeper::Has("AUDIO Codec mode change after delay"))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            system.Release();
        });
        OnLoop([&] { dsp->StopDevice(""); });
        ASSERT_TRUE(Await([&] { return TraceKeeper::Has("AUDIO update_dsp AudioOutputUnitStop"); }));
        release.join();
        std::string line = TraceKeeper::With("AudioOutputUnitStop")[0];
        unsigned waited = unsigned(std::stoul(line.substr(line.rfind(' ') + 1)));
        EXPECT_LE(waited, 280u);
        EXPECT_GT(waited, 0u);
        // No callback at all: the wait gives up at 280 ms.
        TraceKeeper::Clear();
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        system.StallPlayback(true);
        OnLoop([&] { dsp->StopDevice(""); });
        ASSERT_TRUE(Await([&] { return TraceKeeper::Has("AUDIO update_dsp AudioOutputUnitStop 280"); }));
    });
}

} // namespace

namespace {

// Device changes reach the loop through the pipe: two changes, two enumerations, each answered with
// AudioDeviceList(0); Close completes once nothing posted is left.
TEST_F(IosDspTest, DeviceChangesEnumerateAndCloseCompletes) {
    driver->Play([&] {
        Make();
        Device usb;
        usb.name = "Headset B";
        usb.inputUid = "hb:input";
        usb.outputUid = "hb:output";
        usb.inputChannels = usb.outputChannels = 1;
        usb.transport = kTransportUsb;
        usb.modelUid = "Headset B:12ab:34CD";
        system.AddDevice(usb);
        Device other = usb;
        other.name = "Headset C";
        other.inputUid = "hc:input";
        other.outputUid = "hc:output";
        other.modelUid = "none";
        system.AddDevice(other);
        ASSERT_TRUE(Await([&] { return user.lists.size() >= 2; }));
        OnLoop([&] {
            EXPECT_EQ(user.lists, (std::vector<void*>{nullptr, nullptr}));
            EXPECT_EQ(dsp->Headsets().names, (std::vector<std::string>{"Headset B", "Headset C"}));
            EXPECT_EQ(dsp->Headsets().vendors, (std::vector<uint16_t>{0x12ab, 0}));
            EXPECT_EQ(dsp->Headsets().products, (std::vector<uint16_t>{0x34cd, 0}));
            dsp->Close();
            dsp->QueryDevices(&user); // closing: not posted
        });
        ASSERT_TRUE(Await([&] { return user.closed; }));
        OnLoop([&] { EXPECT_EQ(user.lists.size(), 2u); });
    });
}

// Route notifications from the mode flags, ringing and proximity.
TEST_F(IosDspTest, RouteNotificationsFollowRingingAndProximity) {
    driver->Play([&] {
        Make();
        OnLoop([&] {
            dsp->CodecModeChange(true);
            EXPECT_EQ(ShellRecord::Routes(), std::vector<std::string>{"onCallPresentationStart"});
            dsp->CodecModeChange(false);
            EXPECT_EQ(ShellRecord::Routes().back(), "onCallPresentationEnd") << "no route active";
            // the input/output pair is a loudspeaker entry
            ASSERT_EQ(dsp->GetDeviceType(1), AUDIO_PHONE_LOUDSPEAKER);
            dsp->StartDevice(dsp->GetDeviceId(1), AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
            EXPECT_EQ(ShellRecord::Routes().back(), "onSpeakerphoneStart");
            // with proximity the loudspeaker route counts as earpiece
            dsp->EarpieceProximity(true);
            EXPECT_EQ(ShellRecord::Routes().back(), "onHandsetStart");
            size_t before = ShellRecord::Routes().size();
            dsp->EarpieceProximity(true);
            EXPECT_EQ(ShellRecord::Routes().size(), before) << "no change, no notification";
        });
    });
}

} // namespace

// --- headset hosting -----------------------------------------------------------------------------

namespace ios_dsp_host_test {

// A headset provider of ours, written from the provider interface: what the device asks of it is
// recorded (loop thread); "library" events queued from any thread come out in ProcessEvents as hook
// keys; it asks for a TCP connection and, like a provider with a connection, closes it on
// Uninitialize and reports the end only when the connection has gone.
class TestProvider : public IHeadsetProvider {
public:
    explicit TestProvider(bool* destroyed = nullptr) : destroyed(destroyed) {}
    ~TestProvider() override {
        if (destroyed) *destroyed = true;
    }
    void Initialize(UHeadsetProvider* u) override {
        user = u;
        calls.push_back("Initialize");
    }
    void HidDevices(uint32_t count, const char* const* names, const uint16_t* vendors,
                    const uint16_t* products) override {
        std::string c = "HidDevices " + std::to_string(count);
        if (count == 0 && (names || vendors || products)) c += " with arrays";
        for (uint32_t i = 0; i < count; ++i) {
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", vendors[i], products[i]);
            c += std::string(" [") + names[i] + " " + ids + "]";
        }
        calls.push_back(c);
    }
    uint16_t GetDeviceIds(const char*, uint16_t*) override { return 0; }
    void StartHookDevice(const char* name) override { calls.push_back(std::string("StartHookDevice ") + name); }
    void StopHookDevice(const char* name) override { calls.push_back(std::string("StopHookDevice ") + name); }
    void SendHookKey(const char* name, uint8_t key, uint8_t callId, const char* number, const char* remote) override {
        char line[256];
        std::snprintf(line, sizeof line, "SendHookKey %s %02x %u %s %s", name, key, callId, number ? number : "-",
                      remote ? remote : "-");
        calls.push_back(line);
    }
    void SetMute(bool muted) override { calls.push_back(std::string("SetMute ") + (muted ? "1" : "0")); }
    void Uninitialize() override {
        calls.push_back("Uninitialize");
        uninitializing = true;
        if (holdUninitialize) return;
        if (connected)
            user->TcpClose(this);
        else
            user->UninitializeComplete(this);
    }
    void ProcessEvents() override {
        ++processed;
        processThread = std::this_thread::get_id();
        std::vector<std::pair<std::string, uint8_t>> events;
        {
            std::lock_guard lock(mutex);
            events.swap(queued);
        }
        for (auto& [name, key] : events) user->HookKeyReceived(name.c_str(), key);
    }
    void TcpSocketRecvResult(const void* data, uint32_t length) override {
        received.append(static_cast<const char*>(data), length);
    }
    void TcpSocketShutdown() override {
        ++shutdowns;
        connected = false;
        if (uninitializing && !holdUninitialize) user->UninitializeComplete(this);
    }

    // A library thread's event (any thread): queued, then the wake-up.
    void Queue(const std::string& name, uint8_t key) {
        {
            std::lock_guard lock(mutex);
            queued.emplace_back(name, key);
        }
        user->ScheduleEvents(this, false);
    }
    void Connect(uint16_t port) {
        connected = true;
        user->TcpConnect(this, IPaddr::from_ipv4(127, 0, 0, 1), port);
    }

    UHeadsetProvider* user = nullptr;
    std::vector<std::string> calls;
    int processed = 0, shutdowns = 0;
    std::thread::id processThread;
    std::string received;
    bool connected = false, uninitializing = false, holdUninitialize = false;

private:
    bool* destroyed;
    std::mutex mutex;
    std::vector<std::pair<std::string, uint8_t>> queued;
};

// Microphone mute as the shell was told.
std::atomic<int> shellMute{-1};

class IosDspHostTest : public IosDspTest {
protected:
    void SetUp() override {
        IosDspTest::SetUp();
        // This fixture's clock instead (one hook per loop).
        clock.reset();
        holding = std::make_unique<HoldingClock>(mux.get(), 10, 10, 1000);
        AudioShell shell;
        shell.setMicrophoneMute = [](bool mute) { shellMute = mute ? 1 : 0; };
        audio_shell_install(shell);
        shellMute = -1;
        Device headsetA = Duplex("Headset A", kTransportUsb, "usb-0b0e-headset-a");
        headsetA.modelUid = "Headset A:0b0e:0348";
        headsetAId = system.AddDevice(headsetA);
        Device headsetB = Duplex("Headset B", kTransportBluetooth, "bt-headset-b");
        headsetBId = system.AddDevice(headsetB);
        system.Drain();
    }
    void TearDown() override {
        dsp.reset();
        holding.reset();
        IosDspTest::TearDown();
    }
    // Makes the device hosting a fresh test provider.
    void MakeHosting(ISocketProvider* tcp = nullptr) {
        auto p = std::make_unique<TestProvider>(&destroyed);
        provider = p.get();
        Make(160, std::move(p), tcp);
    }
    // On the loop: how often a timer was started with ms.
    int Starts(unsigned ms) {
        int n = 0;
        for (unsigned d : holding->AllDelays()) n += d == ms;
        return n;
    }
    int StartsNow(unsigned ms) {
        int n = 0;
        OnLoop([&] { n = Starts(ms); });
        return n;
    }

    uint32_t headsetAId = 0, headsetBId = 0;
    std::unique_ptr<HoldingClock> holding;
    TestProvider* provider = nullptr;
    bool destroyed = false;
};

// Enumerations report the headset-capable devices with their ids; with none, count 0 and no arrays.
TEST_F(IosDspHostTest, EnumerationsReportTheHeadsetsToTheProvider) {
    driver->Play([&] {
        MakeHosting();
        OnLoop([&] {
            ASSERT_GE(provider->calls.size(), 2u);
            EXPECT_EQ(provider->calls[0], "Initialize");
            EXPECT_EQ(provider->calls[1], "HidDevices 2 [Headset A 0b0e:0348] [Headset B 0000:0000]");
        });
        system.RemoveDevice(headsetAId);
        system.RemoveDevice(headsetBId);
        ASSERT_TRUE(Await([&] { return provider->calls.back() == "HidDevices 0"; }));
        EXPECT_FALSE(user.lists.empty());
    });
}

// A key from a headset reaches the user with the first headset-capable entry whose input part holds
// the provider's name of it, or (the sound server's UIDs are card names, without the product name)
// whose name holds it; a key for no listed headset is traced and dropped.
TEST_F(IosDspHostTest, HeadsetKeysFromALibraryThreadReachTheUserByName) {
    struct Case {
        const char* name;
        uint8_t key;
        const char* entry; // empty: dropped
    };
    const Case cases[] = {
        {"headset-a", KEY_OFFHOOK, "usb-0b0e-headset-a:input\nusb-0b0e-headset-a:output"},
        {"bt-headset-b", KEY_DISC, "bt-headset-b:input\nbt-headset-b:output"},
        {"Headset B", KEY_MIC, "bt-headset-b:input\nbt-headset-b:output"},
        {"headset-b:output", KEY_EHS_FLASH, ""}, // only in the output part
        {"Speakers", KEY_OFFHOOK, ""},           // listed, but no headset
        {"Headset Z", KEY_OFFHOOK, ""},
    };
    driver->Play([&] {
        MakeHosting();
        std::thread::id loopThread;
        OnLoop([&] { loopThread = std::this_thread::get_id(); });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TraceKeeper::Clear();
            OnLoop([&] { user.keys.clear(); });
            // This thread is the vendor library's.
            provider->Queue(c.name, c.key);
            ASSERT_TRUE(Await([&] { return TraceKeeper::Has("HookKeyReceived"); }));
            char trace[128];
            std::snprintf(trace, sizeof trace, "AUDIO HookKeyReceived %d %02x %s", *c.entry ? 1 : 0, c.key, c.name);
            EXPECT_TRUE(TraceKeeper::Has(trace)) << testing::PrintToString(TraceKeeper::Lines());
            OnLoop([&] {
                EXPECT_EQ(provider->processThread, loopThread);
                if (*c.entry)
                    EXPECT_EQ(user.keys, std::vector<std::string>{std::string(c.entry) + " " + std::to_string(c.key)});
                else
                    EXPECT_TRUE(user.keys.empty());
            });
        }
    });
}

// Byte 2 polls after 100 ms unless a poll runs; byte 1 processes at once and cancels a pending poll.
TEST_F(IosDspHostTest, DelayedAndImmediateWakeUps) {
    driver->Play([&] {
        MakeHosting();
        holding->held = {100};
        // Delayed, then immediate: one call at once, and the poll is gone (a new delayed wake-up starts one).
        provider->user->ScheduleEvents(provider, true);
        provider->user->ScheduleEvents(provider, false);
        ASSERT_TRUE(Await([&] { return provider->processed == 1; }));
        EXPECT_EQ(StartsNow(100), 1);
        provider->user->ScheduleEvents(provider, true);
        ASSERT_TRUE(Await([&] { return Starts(100) == 2; }));
        // A second delayed one while that poll is pending starts nothing more.
        provider->user->ScheduleEvents(provider, true);
        provider->user->ScheduleEvents(provider, false);
        ASSERT_TRUE(Await([&] { return provider->processed == 2; }));
        EXPECT_EQ(StartsNow(100), 2);
        // Polls that run: two delayed wake-ups within the 100 ms give one call.
        holding->held.clear();
        // Both from the loop, so both bytes wait in the pipe when the loop reads it: the poll runs
        // 10 ms after the first, sooner than a loaded machine may run this thread again.
        OnLoop([&] {
            provider->user->ScheduleEvents(provider, true);
            provider->user->ScheduleEvents(provider, true);
        });
        ASSERT_TRUE(Await([&] { return provider->processed == 3; }));
        EXPECT_EQ(StartsNow(100), 3);
        provider->user->ScheduleEvents(provider, false);
        ASSERT_TRUE(Await([&] { return provider->processed == 4; }));
        EXPECT_EQ(StartsNow(100), 3);
    });
}

// Start, stop and keys go to the provider with the input part of the entry id; mute to the shell and
// the provider.
TEST_F(IosDspHostTest, HookOperationsReachTheProvider) {
    driver->Play([&] {
        MakeHosting();
        OnLoop([&] {
            provider->calls.clear();
            dsp->StartHookDevice("usb-0b0e-headset-a:input\nusb-0b0e-headset-a:output");
            dsp->SendHookKey("usb-0b0e-headset-a:input\nusb-0b0e-headset-a:output", KEY_INCALL, 7, "123", nullptr);
            dsp->SendHookKey("plain", KEY_OFFHOOK, 7, nullptr, "Bob");
            dsp->SetMute(true, false);
            dsp->StopHookDevice("plain");
            EXPECT_EQ(provider->calls, (std::vector<std::string>{
                                           "StartHookDevice usb-0b0e-headset-a:input",
                                           "SendHookKey usb-0b0e-headset-a:input fe 7 123 -",
                                           "SendHookKey plain 93 7 - Bob",
                                           "SetMute 1",
                                           "StopHookDevice plain",
                                       }));
        });
        EXPECT_EQ(shellMute.load(), 1);
        OnLoop([&] {
            dsp->SetMute(false, true);
            EXPECT_EQ(provider->calls.back(), "SetMute 0");
        });
        EXPECT_EQ(shellMute.load(), 0);
    });
}

// The device's TCP connection for the provider: bytes both ways, a drop reported 1000 ms later, a
// connection closed by Close reported at once; the provider goes only after UninitializeComplete.
TEST_F(IosDspHostTest, ProviderConnection) {
    std::unique_ptr<ClientTCPSocketProvider> tcp(CreateTCPSocketProvider());
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    uint16_t port = ntohs(addr.sin_port);
    auto accept1 = [&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, kolt_test::kWaitLimitMs) != 1) return -1;
        return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    };
    auto read4 = [&](int fd) {
        std::string got;
        char b[16];
        while (got.size() < 4) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kolt_test::kWaitLimitMs) != 1) break;
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) break;
            got.append(b, size_t(n));
        }
        return got;
    };
    driver->Play([&] {
        MakeHosting(tcp.get());
        holding->held = {1000};
        OnLoop([&] { provider->Connect(port); });
        int peer = accept1();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(write(peer, "hello", 5), 5);
        ASSERT_TRUE(Await([&] { return provider->received == "hello"; }));
        OnLoop([&] { provider->user->TcpSend(provider, "ping", 4); });
        EXPECT_EQ(read4(peer), "ping");
        // Dropped by the peer: the owner hears of it only when the reconnect pause has run.
        int pauses = StartsNow(1000);
        close(peer);
        ASSERT_TRUE(Await([&] { return Starts(1000) == pauses + 1; }));
        OnLoop([&] { EXPECT_EQ(provider->shutdowns, 0); });
        holding->held.clear();
        OnLoop([&] { provider->Connect(port); });
        peer = accept1();
        ASSERT_GE(peer, 0);
        close(peer);
        ASSERT_TRUE(Await([&] { return provider->shutdowns == 1; }));
        EXPECT_EQ(StartsNow(1000), pauses + 2);
        // TcpClose without a connection reports at once.
        OnLoop([&] {
            provider->user->TcpClose(provider);
            EXPECT_EQ(provider->shutdowns, 2);
        });
        // Close while connected: the provider closes the connection, hears of its end at once and only
        // then completes; the device deletes it after that.
        OnLoop([&] { provider->Connect(port); });
        peer = accept1();
        ASSERT_GE(peer, 0);
        OnLoop([&] { dsp->Close(); });
        ASSERT_TRUE(Await([&] { return user.closed; }));
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(StartsNow(1000), pauses + 2) << "no pause while closing";
        close(peer);
    });
    close(listener);
}

// A provider that completes later holds the close back until it does.
TEST_F(IosDspHostTest, CloseWaitsForUninitializeComplete) {
    driver->Play([&] {
        MakeHosting();
        OnLoop([&] {
            provider->holdUninitialize = true;
            dsp->Close();
            EXPECT_EQ(provider->calls.back(), "Uninitialize");
        });
        OnLoop([] {});
        OnLoop([&] {
            EXPECT_FALSE(user.closed);
            EXPECT_FALSE(destroyed);
            provider->user->UninitializeComplete(provider);
            EXPECT_FALSE(destroyed) << "not from within its own call";
        });
        ASSERT_TRUE(Await([&] { return user.closed; }));
        EXPECT_TRUE(destroyed);
        // The pipe is gone: a late wake-up from a library thread is dropped.
        OnLoop([&] { dsp->ScheduleEvents(nullptr, false); });
    });
}

} // namespace ios_dsp_host_test

// --- the system call interface's audio session ----------------------------------------------------

namespace ios_dsp_session_test {

// The core's side of the audio-change wake-up: a post to the loop that serves the change; the
// deactivating thread's waits last until the loop has served it.
class SessionCore : public UIoExec {
public:
    void IoExec(void*) override {
        ios_dsp_audio_session_changed();
        std::lock_guard lock(mutex);
        ++served;
        cv.notify_all();
    }
    static SessionCore*& Current() {
        static SessionCore* core = nullptr;
        return core;
    }
    IIoMux* mux = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    int served = 0, posts = 0, polls = 0;
    std::thread::id shellThread; // waits elsewhere (the loop's stop handshake) are plain sleeps
};

class IosDspSessionTest : public IosDspTest {
protected:
    void SetUp() override {
        IosDspTest::SetUp();
        core.mux = mux.get();
        SessionCore::Current() = &core;
        AudioShell shell;
        shell.postAudioChange = [] {
            SessionCore* c = SessionCore::Current();
            {
                std::lock_guard lock(c->mutex);
                ++c->posts;
            }
            c->mux->SetExecLocked(c, nullptr);
        };
        shell.pollWait = [](unsigned ms) {
            SessionCore* c = SessionCore::Current();
            std::unique_lock lock(c->mutex);
            if (std::this_thread::get_id() != c->shellThread) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return;
            }
            ++c->polls;
            c->cv.wait_for(lock, kolt_test::kWaitLimit, [&] { return c->served >= c->posts; });
        };
        audio_shell_install(shell);
    }
    void TearDown() override {
        IosDspTest::TearDown();
        // The process-wide hooks fall back to plain waits; nothing posts any more.
        AudioShell shell;
        shell.postAudioChange = [] {};
        shell.pollWait = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        audio_shell_install(shell);
        SessionCore::Current() = nullptr;
    }
    int Posts() {
        std::lock_guard lock(core.mutex);
        return core.posts;
    }

    SessionCore core;
};

// A call of the system call interface: configured, the device waits for the session; activated, it
// runs; deactivated from the shell's thread, which waits until the units have let the session go, it
// stops, and afterwards runs again on its own.
TEST_F(IosDspSessionTest, TheDeviceFollowsTheSystemCallSession) {
    driver->Play([&] {
        // The script's thread is the shell's.
        {
            std::lock_guard lock(core.mutex);
            core.shellThread = std::this_thread::get_id();
        }
        Make();
        ios_dsp_configure_audio_session();
        EXPECT_TRUE(ShellRecord::Logged("AUDIO configureAudioSession 160 16000"));
        OnLoop([&] {
            dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
            EXPECT_EQ(system.LiveUnits(), 0u) << "configured, no session yet";
        });
        EXPECT_EQ(Count("CreateUnit"), 0);
        ios_dsp_audio_session_activated(true);
        EXPECT_TRUE(ios_audio_session_activated());
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
        EXPECT_TRUE(TraceKeeper::Has("AUDIO update_dsp(1)"));
        ios_dsp_audio_session_activated(true);
        EXPECT_EQ(Posts(), 1) << "the same state again does nothing";
        // This thread is the shell's.
        ios_dsp_audio_session_activated(false);
        EXPECT_FALSE(ios_audio_session_activated());
        EXPECT_TRUE(ShellRecord::Logged("AUDIO audioSessionWillDeactivate"));
        EXPECT_EQ(Posts(), 2);
        {
            std::lock_guard lock(core.mutex);
            EXPECT_GE(core.polls, 1);
            EXPECT_EQ(core.served, 2) << "the wait lasted until the change was served";
        }
        ASSERT_TRUE(Await([&] { return system.LiveUnits() == 0; }));
        // No system call any more: the device runs on its own again.
        OnLoop([&] { dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000); });
        ASSERT_TRUE(DriveUntil([&] { return Units(); }));
    });
}

// Without a session the system may take away: the flag clears and the device follows at once.
TEST_F(IosDspSessionTest, WillDeactivateWithoutUnitsDoesNotWait) {
    driver->Play(
        [&] {
            {
                std::lock_guard lock(core.mutex);
                core.shellThread = std::this_thread::get_id();
            }
            Make();
            ios_dsp_audio_session_will_deactivate();
            EXPECT_EQ(Posts(), 1);
            std::lock_guard lock(core.mutex);
            EXPECT_EQ(core.polls, 0) << "no session set up, nothing to wait for";
        },
        [&] {
            std::lock_guard lock(core.mutex);
            return core.served == 1;
        });
}

} // namespace ios_dsp_session_test
