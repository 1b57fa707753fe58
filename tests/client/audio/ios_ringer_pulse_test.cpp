// The platform ringer on a private sound server: ringtones loop on the named sink until stopped,
// tones play once, values resolve through the shell's list texts, the alert sound stands in for
// what is not found, and the device list follows the server. Every wait is for content on a
// sink's monitor (cross-correlation), never for a length of time.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>

#include "client/audio/ios_ringer.h"
#include "platform/audio/pulse_system.h"
#include "platform/audio/sound_player.h"
#include "tests/support/loop_driver.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/signal_search.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_instance_log.h"

namespace ios_ringer_pulse_test {

using namespace platform_audio;
using kolt_test::PulseDaemon;

constexpr unsigned kRate = 16000;

// Writes samples as a 16-bit WAV file (the samples are whole steps of 1/32768, so they read back
// as they were).
void WriteWav(const std::string& path, const std::vector<float>& samples, unsigned rate = kRate) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
}

using Clock = std::chrono::steady_clock;

// What a sink's monitor has delivered so far. The monitor runs at the pace of the wall clock, so
// the read least behind it tells when its first sample was taken, and with it when any other was.
class Monitor {
public:
    // Returns once the recording runs (the monitor delivers), so a sound played next is not missed.
    Monitor(PulseDaemon& daemon, const std::string& sink, unsigned rate = kRate)
        : rate(rate), recorder(daemon.Record(sink + ".monitor", rate)) {
        More();
    }
    // Reads what has come (waiting for at least one sample); false when nothing came in the limit.
    bool More() {
        if (!PulseDaemon::RecordedSamples(*recorder, samples)) return false;
        Clock::time_point first = Clock::now() - Duration(samples.size());
        if (!start || first < *start) start = first;
        return true;
    }
    // When the sample was taken (at the latest).
    Clock::time_point TimeOf(size_t sample) const { return *start + Duration(sample); }
    // Reads until the recording reaches the time.
    bool Through(Clock::time_point t) {
        while (!start || TimeOf(samples.size()) < t)
            if (!More()) return false;
        return true;
    }
    // Reads until at least n samples have come.
    bool AtLeast(size_t n) {
        while (samples.size() < n)
            if (!More()) return false;
        return true;
    }
    // The offset of the signal, whole, from `from` on; -1 when it does not come within the limit. A
    // stream joining a running sink may lose its first milliseconds, so the search is for what
    // follows them.
    long Find(const std::vector<float>& signal, size_t from = 0) {
        const size_t skip = std::min<size_t>(800, signal.size() / 4);
        const std::vector<float> rest(signal.begin() + long(skip), signal.end());
        size_t searched = from + skip;
        const Clock::time_point deadline = Clock::now() + kolt_test::kWaitLimit;
        while (Clock::now() < deadline) {
            long at = kolt_test::FindSignal(samples, rest, searched);
            if (at >= 0) return AtLeast(size_t(at) + rest.size()) ? at - long(skip) : -1;
            if (samples.size() > searched + 400) searched = samples.size() - 400;
            if (!More()) return -1;
        }
        return -1;
    }
    // Where the first of the pieces that comes whole starts, and which it is; -1 when none comes
    // within the limit. A sound played once is still found when the loaded sound server dropped a
    // stretch of it (a writer late for its place is cut).
    std::pair<long, size_t> FindAny(const std::vector<std::vector<float>>& pieces) {
        const Clock::time_point deadline = Clock::now() + kolt_test::kWaitLimit;
        size_t searched = 0;
        while (Clock::now() < deadline) {
            for (size_t i = 0; i < pieces.size(); ++i) {
                long at = kolt_test::FindSignal(samples, pieces[i], searched);
                if (at >= 0) return {AtLeast(size_t(at) + pieces[i].size()) ? at : -1, i};
            }
            if (samples.size() > searched + 400) searched = samples.size() - 400;
            if (!More()) break;
        }
        return {-1, 0};
    }
    // The offset of the last sample louder than silence, -1 for none.
    long LastSound(size_t from) const {
        for (size_t i = samples.size(); i > from; --i)
            if (std::fabs(samples[i - 1]) > 2.0f / 32768) return long(i - 1);
        return -1;
    }
    std::vector<float> samples;

private:
    Clock::duration Duration(size_t count) const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(count) / rate));
    }
    unsigned rate;
    std::optional<Clock::time_point> start;
    std::unique_ptr<kolt_test::PeerProcess> recorder;
};

class RingerUser : public URinger {
public:
    void RingerDeviceList(void* context) override { lines.push_back(context ? "devices(context)" : "devices"); }
    void RingtoneList(void* context) override { lines.push_back(context ? "ringtones(context)" : "ringtones"); }
    void ToneList(void* context) override { lines.push_back(context ? "tones(context)" : "tones"); }
    void CloseRingerComplete() override { lines.push_back("closed"); }
    std::vector<std::string> lines;
};

class RingerOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        documents = root.path() + "/Documents";
        resources = root.path() + "/resources";
        for (const char* sub : {"/Ringtones", "/NotificationTones"}) {
            std::filesystem::create_directories(documents + sub);
            std::filesystem::create_directories(resources + sub);
        }
    }

    // Two ringtones of the user's, one tone of the resources.
    void Sounds() {
        WriteWav(documents + "/Ringtones/Alpha.wav", alpha);
        WriteWav(documents + "/Ringtones/Beta.wav", beta);
        WriteWav(resources + "/NotificationTones/Ding.wav", ding);
    }

    // The server with its sinks (the first is the default), then the ringer on it.
    void Start(const std::vector<std::string>& sinks, unsigned rate = kRate) {
        for (const std::string& s : sinks) ASSERT_GE(daemon.AddSink(s, rate, 1, "device.description=" + s), 0);
        ASSERT_EQ(PulseAudioSystem::Connect(daemon.Server(), "ringer test", system), kOk);
        SoundFolders folders{documents, resources};
        player = std::make_unique<SoundPlayer>(
            system.get(), folders, [](const std::string&) {}, alertFile);
        mux.reset(IIoMux::Create(0));
        ringer = ios_ringer::Create(
            mux.get(), &log, system.get(), player.get(), SoundListText(folders, SoundKind::Ringtone),
            SoundListText(folders, SoundKind::NotificationTone), [this](bool on) { reports.push_back(on); });
        ringer->Initialize(&user);
    }

    std::string Uid(const std::string& sink) { return sink + ":output"; }

    kolt_test::TempRoot root;
    std::string documents, resources;
    std::string alertFile = kThemeBell;
    std::vector<float> alpha = kolt_test::TestNoise(4000, 0.5f, 1);
    std::vector<float> beta = kolt_test::TestNoise(3000, 0.5f, 2);
    std::vector<float> ding = kolt_test::TestNoise(2000, 0.5f, 3);
    TestInstanceLog log{"ringer", 0};
    PulseDaemon daemon;
    std::unique_ptr<PulseAudioSystem> system;
    std::unique_ptr<SoundPlayer> player;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ios_ringer> ringer;
    RingerUser user;
    std::vector<bool> reports;
};

// The ringtone comes round again and again, one file length apart, until StopRinging; then the
// sink falls silent within 200 ms.
TEST_F(RingerOnPulse, RingtoneLoopsUntilStoppedThenSilence) {
    Sounds();
    Start({"ring"});
    Monitor monitor(daemon, "ring");
    ringer->StartRinging(Uid("ring").c_str(), 0, "1"); // tag 1: Beta
    long first = monitor.Find(beta);
    ASSERT_GE(first, 0);
    long second = monitor.Find(beta, size_t(first) + 1);
    ASSERT_GE(second, 0);
    long third = monitor.Find(beta, size_t(second) + 1);
    ASSERT_GE(third, 0);
    EXPECT_EQ(second - first, long(beta.size()));
    EXPECT_EQ(third - second, long(beta.size()));
    EXPECT_EQ(kolt_test::FindSignal(monitor.samples, alpha), -1) << "only the named ringtone rings";
    Clock::time_point stopped = Clock::now();
    ringer->StopRinging(Uid("ring").c_str());
    ASSERT_TRUE(monitor.Through(stopped + std::chrono::seconds(1)));
    long last = monitor.LastSound(0);
    ASSERT_GE(last, 0);
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(monitor.TimeOf(size_t(last)) - stopped);
    EXPECT_LT(after.count(), 200) << "sound after the stop";
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(RingerOnPulse, NotificationTonePlaysOnce) {
    Sounds();
    Start({"ring"});
    Monitor monitor(daemon, "ring");
    ringer->PlayNotificationTone(Uid("ring").c_str(), 0, "0"); // tag 0 of the tones: Ding (resources)
    long at = monitor.Find(ding);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(monitor.AtLeast(size_t(at) + ding.size() + kRate));
    EXPECT_EQ(kolt_test::FindSignal(monitor.samples, ding, size_t(at) + 1), -1);
    EXPECT_LT(monitor.LastSound(size_t(at)), long(at + ding.size()));
    EXPECT_TRUE(reports.empty()) << "a tone is not ringing";
}

// Where and what rings, by the device and ringtone values given.
TEST_F(RingerOnPulse, DeviceAndRingtoneValuesChooseSinkAndFile) {
    Sounds();
    std::vector<float> outside = kolt_test::TestNoise(2500, 0.5f, 4);
    WriteWav(root.path() + "/outside.wav", outside);
    Start({"first", "second"});
    struct Case {
        std::string device, ringtone, sink;
        const std::vector<float>* expected;
    };
    const std::vector<Case> cases = {
        // a two-line device (input UID, output UID) rings on the second line's sink
        {Uid("first") + "\n" + Uid("second"), "0", "second", &alpha},
        // "file://" plays that file
        {Uid("first"), "file://" + root.path() + "/outside.wav", "first", &outside},
        // an unknown ident plays the folder's first file
        {Uid("second"), "no such tag", "second", &alpha},
        // an empty device is the default one
        {"", "1", "first", &beta},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device + " / " + c.ringtone);
        Monitor monitor(daemon, c.sink);
        ringer->StartRinging(c.device.c_str(), 0, c.ringtone.c_str());
        EXPECT_GE(monitor.Find(*c.expected), 0);
        ringer->StopRinging(c.device.c_str());
    }
}

// Nothing to play: the sound theme's bell, once; an upper-case "FILE://" value passes the
// resolution unchanged but names no file for the player, so the bell rings too.
TEST_F(RingerOnPulse, AlertSoundWhenNothingIsFound) {
    std::optional<Clip> bell = DecodeSound(kThemeBell);
    ASSERT_TRUE(bell) << "sound-theme-freedesktop is missing";
    const size_t rate = size_t(bell->rate);
    // The bell in pieces of 400 samples, 400 apart: its first 40 ms are written before its stream
    // runs, but a monitor loses what the sink had already rendered when the stream joined (up to
    // its latency), and a late player is cut later on.
    std::vector<std::vector<float>> pieces;
    std::vector<size_t> offsets;
    for (size_t at = 400; at + 400 <= bell->samples.size() && at < 4800; at += 400) {
        pieces.emplace_back(bell->samples.begin() + long(at), bell->samples.begin() + long(at + 400));
        offsets.push_back(at);
    }
    std::vector<float> outside = kolt_test::TestNoise(2500, 0.5f, 5);
    WriteWav(root.path() + "/outside.wav", outside);
    Start({"ring"}, unsigned(rate));
    for (std::string ringtone : {std::string("0"), "FILE://" + root.path() + "/outside.wav"}) {
        SCOPED_TRACE(ringtone);
        Monitor monitor(daemon, "ring", unsigned(rate));
        ringer->StartRinging(Uid("ring").c_str(), 0, ringtone.c_str()); // the folders are empty
        auto [at, piece] = monitor.FindAny(pieces);
        ASSERT_GE(at, 0);
        // a second of the sink from 100 ms after the bell's end: no piece of it again
        const size_t start = size_t(std::max(0L, at - long(offsets[piece])));
        const size_t end = start + bell->samples.size() + rate / 10;
        ASSERT_TRUE(monitor.AtLeast(end + rate));
        for (const std::vector<float>& p : pieces) EXPECT_EQ(kolt_test::FindSignal(monitor.samples, p, end), -1);
        ringer->StopRinging(Uid("ring").c_str());
    }
    auto resolved = ringer->Resolve(ringer->Tunes(), "FILE:///x.wav");
    EXPECT_EQ(resolved, "FILE:///x.wav");
}

TEST_F(RingerOnPulse, OwnAlertToneWithoutTheTheme) {
    alertFile = root.path() + "/no-theme.oga";
    Start({"ring"});
    Monitor monitor(daemon, "ring");
    ringer->PlayNotificationTone(Uid("ring").c_str(), 0, nullptr);
    Clip own = FallbackAlert();
    std::vector<float> part(own.samples.begin() + 400, own.samples.begin() + 1200);
    EXPECT_GE(monitor.Find(part), 0);
}

TEST_F(RingerOnPulse, RingingTwiceIsReportedOnce) {
    Sounds();
    Start({"ring"});
    ringer->StopRinging(Uid("ring").c_str()); // nothing reported on: nothing off
    ringer->StartRinging(Uid("ring").c_str(), 0, "0");
    ringer->StartRinging(Uid("ring").c_str(), 3, "1");
    EXPECT_EQ(reports, (std::vector<bool>{true}));
    Monitor monitor(daemon, "ring");
    EXPECT_GE(monitor.Find(beta), 0) << "the second start replaced the first sound";
    ringer->StopRinging(Uid("ring").c_str());
    ringer->StopRinging(Uid("ring").c_str());
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

// The default sink comes first; a sink loaded meanwhile reaches the user as a list pass without
// context; close completes after the queries posted before it.
TEST_F(RingerOnPulse, DeviceListFollowsTheServer) {
    Start({"alpha", "beta"});
    ASSERT_TRUE(daemon.Pactl({"set-default-sink", "beta"}, nullptr));
    LoopDriver driver(mux.get());
    driver.Play([&] {
        int context = 0;
        driver.OnLoop([&] { ringer->QueryDevices(&context); });
        ASSERT_TRUE(driver.Await([&] {
            return !user.lines.empty() && user.lines.back() == "devices(context)" && ringer->GetDeviceCount() == 2;
        }));
        driver.OnLoop([&] {
            EXPECT_STREQ(ringer->GetDeviceId(0), Uid("beta").c_str());
            EXPECT_STREQ(ringer->GetDeviceName(0), "beta");
            EXPECT_EQ(ringer->GetDeviceType(0), 64);
            EXPECT_EQ(ringer->GetDeviceCapabilities(0), 0);
            EXPECT_STREQ(ringer->GetDeviceId(1), Uid("alpha").c_str());
            user.lines.clear();
        });
        ASSERT_GE(daemon.AddSink("gamma", kRate, 2, "device.description=gamma"), 0);
        ASSERT_TRUE(driver.Await([&] {
            for (uint32_t i = 0; i < ringer->GetDeviceCount(); i++)
                if (std::string(ringer->GetDeviceId(i)) == Uid("gamma")) return true;
            return false;
        }));
        driver.OnLoop([&] {
            EXPECT_EQ(user.lines.front(), "devices");
            ringer->QueryRingtones(&context);
            ringer->Close();
            ringer->QueryNotificationTones(&context);
        });
        ASSERT_TRUE(driver.Await([&] { return !user.lines.empty() && user.lines.back() == "closed"; }));
        driver.OnLoop([&] {
            EXPECT_EQ(user.lines[user.lines.size() - 2], "ringtones(context)");
            EXPECT_EQ(std::count(user.lines.begin(), user.lines.end(), "tones(context)"), 0) << "ignored after Close";
        });
    });
}

} // namespace ios_ringer_pulse_test
