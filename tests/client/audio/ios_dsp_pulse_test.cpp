// The platform audio device on a private sound server: a USB headset in the list and its removal, and
// speech in and out through separate 16 kHz devices. Waits are for content, never for time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "client/audio/ios_dsp.h"
#include "platform/audio/pulse_system.h"
#include "tests/support/loop_driver.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/signal_search.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/wait_until.h"

using namespace platform_audio;
using kolt_test::PulseDaemon;

namespace ios_dsp_pulse_test {

class AudioLog : public IInstanceLog {
public:
    AudioLog() { logFlags = LOG_AUDIO; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "audio"; }
};

// The device manager's side, on the loop thread: captured samples and a signal to play.
class PhoneUser : public UAudioPhone {
public:
    void AudioFrame(IAudioPhone* phone) override {
        const int16_t* in = phone->GetRecordFrame();
        // back at the device's scale: the mixer's samples are at half of it
        for (unsigned i = 0; i < 320; ++i) captured.push_back(in[i] / 16384.0f);
        int16_t* out = phone->GetPlayFrame();
        for (unsigned i = 0; i < 320; ++i) out[i] = play.empty() ? 0 : play[(played + i) % play.size()];
        played += 320;
    }
    void AudioDeviceList(void* context) override { lists.push_back(context); }
    void AudioRouteChanged(const char*) override {}
    void HookKeyReceived(const char* id, uint8_t key) override {
        keys.push_back(std::string(id) + " " + std::to_string(key));
    }
    void HookDeviceMsg(const char*, const char*) override {}
    void CloseAudioPhoneComplete() override {}
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}

    std::vector<float> captured;
    std::vector<int16_t> play;
    size_t played = 0;
    std::vector<void*> lists;
    std::vector<std::string> keys;
};

class IosDspPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
    }
    void TearDown() override {
        dsp.reset();
        system.reset();
        driver.reset();
        mux.reset();
        TraceKeeper::Stop();
    }
    void Make() {
        ASSERT_EQ(PulseAudioSystem::Connect(daemon.Server(), "ios_dsp test", system), kOk);
        driver->OnLoop([&] {
            dsp = ios_dsp::Create(mux.get(), &log, 160, system.get());
            dsp->SetUser(&user);
        });
    }
    // Waits until the units run: built, and the watchdog disarmed by played samples (it would
    // rebuild them otherwise). Start returns before that, and on a loaded machine it takes a while.
    bool AwaitRunning() {
        return driver->Await([&] { return dsp->HasUnits() && dsp->Watchdog() == ios_dsp::kDisarmed; });
    }
    // The list entry of that name on the loop, or -1.
    int Find(const std::string& name) {
        for (uint32_t i = 0; i < dsp->GetDeviceCount(); ++i)
            if (name == dsp->GetDeviceName(i)) return int(i);
        return -1;
    }

    PulseDaemon daemon;
    AudioLog log;
    PhoneUser user;
    std::unique_ptr<PulseAudioSystem> system;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<ios_dsp> dsp;
};

TEST_F(IosDspPulseTest, UsbHeadsetListsAsHeadsetWithItsIdsAndItsRemovalIsReported) {
    const std::string props =
        "device.description='Headset A' device.bus=usb device.bus_path=pci-0000:00:14.0-usb-0:3:1.0 "
        "device.vendor.id=0b0e device.product.id=0348";
    int out = daemon.AddSink("hsa_out", 48000, 1, props);
    int in = daemon.AddSource("hsa_in", 48000, 1, props).second;
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    driver->Play([&] {
        Make();
        driver->OnLoop([&] {
            int at = Find("Headset A");
            ASSERT_GT(at, 0);
            EXPECT_EQ(dsp->GetDeviceType(uint32_t(at)), AUDIO_PHONE_HEADSET);
            EXPECT_EQ(dsp->GetDeviceCapabilities(uint32_t(at)), 23);
            // One device: its two UIDs differ only in their direction.
            std::string id = dsp->GetDeviceId(uint32_t(at));
            std::string input = id.substr(0, id.find('\n')), output = id.substr(id.find('\n') + 1);
            ASSERT_GT(input.size(), 6u);
            EXPECT_EQ(input.substr(0, input.size() - 6) + ":output", output);
            const HeadsetReport& hid = dsp->Headsets();
            ASSERT_EQ(hid.names, std::vector<std::string>{"Headset A"});
            EXPECT_EQ(hid.vendors[0], 0x0b0e);
            EXPECT_EQ(hid.products[0], 0x0348);
            // A provider's key for it by its name: the server's UIDs do not carry the name, the entry does.
            dsp->HookKeyReceived("Headset A", KEY_OFFHOOK);
            EXPECT_EQ(user.keys, std::vector<std::string>{id + " 147"});
        });
        ASSERT_TRUE(daemon.Unload(in));
        ASSERT_TRUE(daemon.Unload(out));
        ASSERT_TRUE(driver->Await([&] { return !user.lists.empty() && Find("Headset A") < 0; }));
        driver->OnLoop([&] {
            EXPECT_EQ(user.lists[0], nullptr) << "a change of the device's own";
            EXPECT_TRUE(dsp->Headsets().names.empty());
        });
    });
}

// Separate input and output at 16 kHz take the voice unit: fed speech-like noise reaches the capture
// frames halved, and played frames leave doubled with saturation, each within a step of the mixer's
// half scale (the rounding to 16 bits lifts negative samples by one, the halving rounds).
TEST_F(IosDspPulseTest, SeparateDevicesCarryCaptureAndDoubledPlayback) {
    ASSERT_GE(daemon.AddSource("mic", 16000, 1, "device.description=Mic").second, 0);
    ASSERT_GE(daemon.AddSink("spk", 16000, 1, "device.description=Spk"), 0);
    ASSERT_TRUE(daemon.Pactl({"set-default-source", "mic"}, nullptr));
    ASSERT_TRUE(daemon.Pactl({"set-default-sink", "spk"}, nullptr));
    // Played: noise up to three quarters of full scale, so doubling saturates part of it.
    std::vector<float> playedSignal = kolt_test::TestNoise(8000, 0.75f, 22);
    std::vector<float> expected;
    for (float s : playedSignal) {
        int v = int(std::lround(s * 32768));
        user.play.push_back(int16_t(v));
        expected.push_back((v < -16384 ? -32768 : v >= 16384 ? 32767 : 2 * v) / 32768.0f);
    }
    auto recorder = daemon.Record("spk.monitor", 16000);
    driver->Play(
        [&] {
            Make();
            driver->OnLoop([&] {
                dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
                EXPECT_EQ(dsp->Subtype(), kVoiceProcessing);
            });
            ASSERT_TRUE(AwaitRunning());
            // A second of noise arrives whole. On a loaded machine a late tick can still lose captured
            // samples (a full ring, a burst longer than the buffer): then a fresh second is fed, until
            // one arrives sample for sample.
            double best = 1;
            auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
            for (unsigned attempt = 0; best > 2.01 / 32768; attempt++) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no second arrived whole";
                std::vector<float> fed = kolt_test::TestNoise(16000, 0.5f, 21 + 10 * attempt);
                // A lead-in first: the server may drop the first milliseconds of a feed.
                std::vector<float> feed = kolt_test::TestNoise(1600, 0.5f, 20 + 10 * attempt);
                feed.insert(feed.end(), fed.begin(), fed.end());
                size_t searched = 0;
                driver->OnLoop([&] { searched = user.captured.size(); });
                auto player = daemon.Play("mic_feed", 16000, feed);
                // pacat ends once the server has played all of it; a second of capture after that has
                // carried it, or its start was lost.
                ASSERT_GE(player->Wait(kolt_test::kWaitLimit), 0) << "the feed did not end";
                size_t played = 0;
                driver->OnLoop([&] { played = user.captured.size(); });
                long at = -1;
                ASSERT_TRUE(driver->Await([&] {
                    if (at < 0) at = kolt_test::FindSignal(user.captured, fed, searched);
                    if (at >= 0) return size_t(at) + fed.size() <= user.captured.size();
                    return user.captured.size() > played + fed.size();
                }));
                if (at >= 0)
                    driver->OnLoop(
                        [&] { best = std::min(best, kolt_test::LargestDifference(user.captured, size_t(at), fed)); });
            }
            EXPECT_LE(best, 2.01 / 32768);
            // The played half second repeats. On a loaded machine a late tick cuts the queue back or the
            // callback replays the ring, and the server may underrun: what leaves is pieces of the
            // doubled signal, each sample for sample, and silence, until a half second's worth has left.
            std::vector<float> recorded;
            long out = -1;
            kolt_test::InPlace carried;
            size_t looked = 0;
            while (carried.matched < expected.size()) {
                ASSERT_TRUE(PulseDaemon::RecordedSamples(*recorder, recorded));
                if (out < 0) out = kolt_test::FindSignal(recorded, expected);
                if (out < 0 || recorded.size() < looked + 1600) continue; // looked at anew every 100 ms
                looked = recorded.size();
                carried = kolt_test::SignalInPieces(recorded, size_t(out), expected);
                ASSERT_LT(carried.wrong, 0) << "a sample of no piece at " << carried.wrong - out;
            }
            driver->OnLoop([&] { dsp->StopDevice(""); });
        },
        [] { return true; }, 3 * kolt_test::kWaitLimitMs);
}

} // namespace ios_dsp_pulse_test

namespace ios_dsp_pulse_test {

// Frequency (zero crossings) and RMS of a stretch.
std::pair<double, double> ToneOf(const std::vector<float>& s, size_t from, size_t count, double rate) {
    int crossings = 0;
    double energy = 0;
    for (size_t i = from + 1; i < from + count; ++i) {
        crossings += (s[i - 1] < 0) != (s[i] < 0);
        energy += double(s[i]) * s[i];
    }
    return {crossings / 2.0 / (count / rate), std::sqrt(energy / count)};
}

std::vector<float> Sine(double frequency, double rate, size_t count, double amplitude) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = float(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    return out;
}

// A 48 kHz USB headset is one device: HAL units with converters to and from 16 kHz and the gain
// stages. A 1 kHz tone goes in and out at 1 kHz, its levels inside the stages' ranges.
TEST_F(IosDspPulseTest, HeadsetAt48kHzConvertsBothWaysThroughTheGainStages) {
    const std::string props =
        "device.description='Headset A' device.bus=usb device.bus_path=pci-0000:00:14.0-usb-0:4:1.0 "
        "device.vendor.id=0b0e device.product.id=0348";
    ASSERT_GE(daemon.AddSink("hsa_out", 48000, 1, props), 0);
    ASSERT_GE(daemon.AddSource("hsa_in", 48000, 1, props).second, 0);
    std::vector<float> tone16 = Sine(1000, 16000, 16000, 0.1);
    for (float s : tone16) user.play.push_back(int16_t(std::lround(s * 32768)));
    auto recorder = daemon.Record("hsa_out.monitor", 48000);
    driver->Play(
        [&] {
            Make();
            driver->OnLoop([&] {
                int at = Find("Headset A");
                ASSERT_GT(at, 0);
                dsp->StartDevice(dsp->GetDeviceId(uint32_t(at)), AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
                EXPECT_EQ(dsp->Subtype(), kHal);
            });
            ASSERT_TRUE(AwaitRunning());
            auto player = daemon.Play("hsa_in_feed", 48000, Sine(1000, 48000, 48000 * 16, 0.1));
            // Capture: half a second of 1 kHz at 16 kHz, past the gain stage's settling. On a loaded
            // machine a late tick may cut a half second, so the latest one is measured until it is whole.
            std::pair<double, double> in{0, 0};
            ASSERT_TRUE(driver->Await([&] {
                if (user.captured.size() < 16000) return false;
                in = ToneOf(user.captured, user.captured.size() - 8000, 8000, 16000);
                return in.second > 0.01 && std::fabs(in.first - 1000) <= 10;
            })) << in.first
                << " Hz";
            EXPECT_LT(in.second, 0.99) << "the capture stage keeps below full scale";
            // Playback: 1 kHz at 48 kHz on the device, raised by the playback stage and never clipped.
            std::vector<float> recorded;
            std::pair<double, double> out{0, 0};
            while (out.second < 0.05) {
                ASSERT_TRUE(PulseDaemon::RecordedSamples(*recorder, recorded));
                if (recorded.size() >= 480) out = ToneOf(recorded, recorded.size() - 480, 480, 48000);
            }
            // The tone has begun: the next half second is measured, and on a loaded machine (a late tick,
            // an underrun) the one after it, until one is whole.
            size_t begun = recorded.size();
            auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
            for (;;) {
                while (recorded.size() < begun + 24000) ASSERT_TRUE(PulseDaemon::RecordedSamples(*recorder, recorded));
                out = ToneOf(recorded, begun, 24000, 48000);
                if (std::fabs(out.first - 1000) <= 10) break;
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << out.first << " Hz";
                begun += 24000;
            }
            EXPECT_GT(out.second, 0.1 / std::sqrt(2.0)) << "raised by the playback stage";
            float peak = 0;
            for (size_t i = begun; i < begun + 24000; ++i) peak = std::max(peak, std::fabs(recorded[i]));
            EXPECT_LT(peak, 1.0f);
            driver->OnLoop([&] { dsp->StopDevice(""); });
        },
        [] { return true; }, 3 * kolt_test::kWaitLimitMs);
}

} // namespace ios_dsp_pulse_test

namespace ios_dsp_pulse_test {

// Device descriptions that end alike, as the server's often do ("... Analog Stereo"): the pairs of an
// input with two outputs keep both names readable and tell the outputs apart. Starting either pair
// binds our streams to its devices directly: a music stream on the server's default sink, which
// follows the default, is never moved through three starts.
TEST_F(IosDspPulseTest, PairsOfAlikeNamesStayApartAndStartingThemMovesNoOtherStream) {
    ASSERT_GE(daemon.AddSource("mic_alpha", 16000, 1, "device.description='Mic Alpha'").second, 0);
    ASSERT_GE(daemon.AddSink("desk_alpha", 16000, 1, "device.description='Desk Alpha'"), 0);
    ASSERT_GE(daemon.AddSink("dock_alpha", 16000, 1, "device.description='Dock Alpha'"), 0);
    ASSERT_GE(daemon.AddSink("music", 16000, 1, "device.description=Music"), 0);
    ASSERT_GE(daemon.AddSource("other_in", 16000, 1, "device.description='Other In'").second, 0);
    ASSERT_TRUE(daemon.Pactl({"set-default-sink", "music"}, nullptr));
    ASSERT_TRUE(daemon.Pactl({"set-default-source", "other_in"}, nullptr));
    // pacat tells of every move of its stream ("Stream moved to device ...") on its stderr.
    const std::string said = daemon.Dir() + "/music.txt";
    PeerProcess music({"/bin/sh", "-c",
                       "exec /usr/bin/pacat -v -s " + daemon.Server() +
                           " --playback --raw --format=s16le --rate=16000 --channels=1 </dev/zero 2>" + said});
    auto told = [&] {
        std::ifstream f(said);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(kolt_test::WaitUntil([&] { return told().find("Stream successfully created") != std::string::npos; }))
        << told();
    driver->Play(
        [&] {
            Make();
            std::vector<std::string> ids;
            driver->OnLoop([&] {
                for (const char* name : {"Mic + Desk Alpha", "Mic + Dock Alpha"}) {
                    int at = Find(name);
                    ASSERT_GT(at, 0) << name;
                    ids.push_back(dsp->GetDeviceId(uint32_t(at)));
                }
                EXPECT_LT(Find("Mic Alpha + lpha"), 0);
            });
            ASSERT_EQ(ids.size(), 2u);
            for (int start = 0; start < 3; ++start) {
                driver->OnLoop([&] {
                    dsp->StartDevice(ids[size_t(start) % 2].c_str(), AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
                    EXPECT_EQ(dsp->Subtype(), kVoiceProcessing);
                });
                ASSERT_TRUE(AwaitRunning()) << "start " << start;
            }
            driver->OnLoop([&] { dsp->StopDevice(""); });
        },
        [] { return true; }, 3 * kolt_test::kWaitLimitMs);
    EXPECT_EQ(told().find("moved"), std::string::npos) << told();
}

} // namespace ios_dsp_pulse_test
