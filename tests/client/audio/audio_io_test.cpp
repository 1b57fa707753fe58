// The audio device manager over a scripted platform device: remembered selections, closing, mute,
// the frame step's mixing, tones and the loop test.
#include "client/audio/audio_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/localstorage.h"
#include "client/audio/tones.h"
#include "client/core/iomux.h"
#include "tests/support/audio_signals.h"
#include "tests/support/loop_driver.h"
#include "tests/support/scripted_audio_phone.h"
#include "tests/support/spandsp_ref.h"
#include "tests/support/temp_root.h"

namespace audio_io_test {

using audio_test::Samples;
using audio_test::ScriptedPhone;
using Events = std::vector<std::string>;

// Every user interface of the manager, writing what it hears as lines.
class Recorder : public UDeviceIo, public USelectDeviceIo, public UHookDevice, public UAudioIo {
public:
    // Lines stay in arrival order, so a test can compare the whole list. Clearing it first limits
    // the comparison to the step under test.
    Events events;
    bool closed = false;

    // The last number is the selected flag written as 1 or 0: "Added A 3 1" is device A of type 3,
    // selected. The other values are dropped, so no check can rest on them.
    void MediaIoDeviceAdded(IDeviceIo*, void*, const char* id, uint32_t type, uint32_t, const char*,
                            bool selected) override {
        events.push_back("Added " + std::string(id) + " " + std::to_string(type) + " " + std::to_string(selected));
    }
    void MediaIoDeviceRemoved(IDeviceIo*, void*, const char* id) override {
        events.push_back("Removed " + std::string(id));
    }
    void MediaIoQueryDevicesResult(IDeviceIo*, void*) override { events.push_back("QueryResult"); }
    void SelectAudioDevice(IAudioIo*, const char* app, const char* id, int type) override {
        events.push_back("Select " + std::string(app) + " " + id + " " + std::to_string(type));
    }
    void SelectVideoDevice(const char*, const char*) override {}
    void SelectRingerDevice(IRingerIo*, const char*, const char*) override {}
    void SelectRingtone(IRingerIo*, const char*, const char*) override {}
    void AudioDeviceList(IAudioIo*) override { events.push_back("List"); }
    void VideoDeviceList(IVideoIo*) override {}
    void RingerDeviceList(IRingerIo*) override {}
    void RingtoneList(IRingerIo*) override {}
    void ChangeVideoDevice(const char*, const char*) override {}
    void ChangeAudioDevice(IAudioIo*, const char*, const char*, int) override {}
    void StartHookDevice(const char* id, uint8_t key, uint8_t, const char*, const char*) override {
        events.push_back("StartHook " + std::string(id) + " " + std::to_string(key));
    }
    void AudioDeviceRemoved(const char* id) override { events.push_back("DeviceRemoved " + std::string(id)); }
    void VideoDeviceRemoved(const char*) override {}
    void RingerDeviceRemoved(const char*) override {}
    void AudioRouteChanged(const char*) override {}
    // The message text comes before the id here, unlike the other lines, which start with a fixed
    // word.
    void HookDeviceMsg(const char* id, const char* msg) override { events.push_back(std::string(msg) + " " + id); }
    void HookKeyReceived(IAudioIo*, const char* id, uint8_t key) override {
        events.push_back("Key " + std::string(id) + " " + std::to_string(key));
    }
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}
    void CloseAudioIoComplete(AudioIo*) override { closed = true; }

    // Matches a whole line exactly and says nothing about its position or how often it came. Where
    // order or count matters, tests compare events itself.
    bool Has(const std::string& e) const { return std::count(events.begin(), events.end(), e) > 0; }
};

// A call's end of a channel: keeps what the channel sends, decoded.
class ChannelUser : public UMediaIoChannel {
public:
    // One entry per payload byte, so a 160 byte packet adds 20 ms and the last 8000 entries are
    // the last second sent.
    Samples sent; // 8 kHz
    // Not owned. When set, each packet goes straight into this other channel from within the send
    // call, so it must outlive the sending.
    IMediaIoChannel* forward = nullptr;
    // Has to match the coder given to SetChannelCoder, because the bytes themselves do not tell
    // which law they use.
    bool alaw = false;
    void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t, int) override {
        for (size_t i = 0; i < length; i++)
            sent.push_back(alaw ? spandsp_ref::alaw_to_linear(payload[i]) : spandsp_ref::ulaw_to_linear(payload[i]));
        if (forward) forward->RtpRecv(payload, length, timestamp, 0, false);
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
};

// Amplitude of the component at f Hz (Goertzel).
double amplitude(const Samples& s, size_t from, size_t n, double rate, double f) {
    // w is the phase step per sample in radians, c the factor of the recurrence below. The caller
    // must make sure that from + n lies within the samples, as nothing here checks it.
    const double w = 2 * M_PI * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n; i++) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    // A sine of amplitude A over whole periods sums to A * n / 2, so the factor 2 / n gives back
    // A. A window that holds whole periods of every tone present also keeps one tone from leaking
    // into the reading of another.
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

// The offset continues the phase of an earlier piece: with frame * 160, packets of 160 samples
// join into one unbroken tone. amp must stay within the int16_t range, since the cast does not
// clamp.
Samples sine(double f, double rate, double amp, size_t n, size_t offset = 0) {
    Samples out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * f * (i + offset) / rate));
    return out;
}

class AudioIoTest : public ::testing::Test {
public:
    void SetUp() override { Fresh(); }
    void TearDown() override { End(); }
    // A new loop and store over an empty folder, for each case of a table.
    void Fresh() {
        // Whatever the previous case left is taken down first, while the loop and folder it was
        // built on still exist.
        End();
        root = std::make_unique<kolt_test::TempRoot>();
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        storage = std::make_unique<LocalStorage>(mux.get(), root->path());
        // The recorder is replaced in place, which clears both its lines and its closed flag. The
        // manager that pointed to it is already gone by then.
        rec = Recorder{};
    }
    void End() {
        // Reverse order of creation: the manager holds plain pointers to the loop and the store,
        // and the store uses the loop and the folder. Each user goes before what it uses. Calling
        // this twice does no harm, as resetting an empty pointer does nothing.
        audio.reset();
        storage.reset();
        driver.reset();
        mux.reset();
        root.reset();
    }
    // A manager over a scripted device with these devices; the primary users are the recorder.
    void Make(std::vector<ScriptedPhone::Device> devices = {{"Speaker", 3, 3, "Speaker"}}) {
        audio.reset();
        auto p = std::make_unique<ScriptedPhone>(mux.get(), 160);
        // The plain pointer is taken before ownership moves into the manager below. It is good for
        // as long as that manager lives, so a test must not use phone after audio is reset.
        phone = p.get();
        phone->devices = std::move(devices);
        audio = std::make_unique<AudioIo>(mux.get(), std::move(p), nullptr, 160, false, storage.get());
        audio->Initialize(&rec, &rec);
        audio->AddSelectUser(&rec);
        audio->AddHookUser(&rec);
    }
    void Play(std::function<void()> script) {
        // The second argument turns true when the store has no save pending, so the end of a
        // script is tied to its writes being finished before the folder goes away.
        driver->Play(std::move(script), [&] { return !storage->SavePending(); });
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    std::vector<std::string> SelectedOf(const char* app) const {
        std::vector<std::string> out;
        // Walks from the head, so the result lists the latest pick first. An empty list has a null
        // front and gives an empty result.
        for (auto* s = audio->Selections().front(); s; s = s->goNext())
            if (s->SameApp(app)) out.push_back(s->Device());
        return out;
    }

    std::unique_ptr<kolt_test::TempRoot> root;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<AudioIo> audio;
    ScriptedPhone* phone = nullptr;
    // Declared after audio, so it would be destroyed before it. TearDown drops the manager first,
    // while the recorder it points to is still alive.
    Recorder rec;
};

TEST_F(AudioIoTest, RememberedSelections) {
    using Device = ScriptedPhone::Device;
    const std::vector<Device> two = {{"A", 3, 3, "A"}, {"B", 3, 3, "B"}};
    struct Case {
        const char* name;
        // Null means the store is not touched at all, which differs from storing a text that
        // cannot be read.
        const char* stored; // the stored value before the manager starts
        std::vector<Device> devices;
        std::function<void(AudioIo&, ScriptedPhone&)> script;
        // Runs in the same loop callback as the script, straight after it, so it sees what the
        // calls did directly, without waiting for work posted to the loop.
        std::function<void(AudioIoTest&)> check;
    };
    // 38 characters that need at least 81 in JSON: each quote and the backslash take two, and the
    // two control bytes take six each. A buffer sized by the plain length would cut the stored
    // list short.
    const std::string awkward = "we\"b\\\x01\x02\n" + std::string(30, '"');
    const std::vector<Case> cases = {
        {"B after A keeps A behind", nullptr, two,
         [](AudioIo& a, ScriptedPhone&) {
             a.SelectDevice("web", "A");
             a.SelectDevice("web", "B");
         },
         [](AudioIoTest& t) {
             EXPECT_EQ(t.SelectedOf("web"), (std::vector<std::string>{"B", "A"}));
             EXPECT_TRUE(t.rec.Has("Select web B 3"));
             EXPECT_STREQ(t.audio->CurrentDevice(), "B");
         }},
        {"A again moves to the head", nullptr, two,
         [](AudioIo& a, ScriptedPhone&) {
             a.SelectDevice("web", "A");
             // The same device under a second app is an entry of its own, so moving web's picks
             // around must leave this one alone.
             a.SelectDevice("other", "A");
             a.SelectDevice("web", "B");
             a.SelectDevice("web", "A");
         },
         [](AudioIoTest& t) {
             EXPECT_EQ(t.SelectedOf("web"), (std::vector<std::string>{"A", "B"}));
             EXPECT_EQ(t.SelectedOf("other"), (std::vector<std::string>{"A"}));
         }},
        {"12 picks keep 11",
         nullptr,
         {},
         [](AudioIo& a, ScriptedPhone& p) {
             for (int i = 0; i < 12; i++) p.devices.push_back({"d" + std::to_string(i), 3, 3, "d"});
             // The phone's list was empty when the manager started. It has to be read again before
             // the new ids can be selected.
             a.ReportDevices();
             for (int i = 0; i < 12; i++) a.SelectDevice("web", ("d" + std::to_string(i)).c_str());
         },
         [](AudioIoTest& t) {
             std::vector<std::string> want;
             // The expected list runs from d11 down to d1: the twelfth pick pushes out d0, the
             // oldest.
             for (int i = 11; i >= 1; i--) want.push_back("d" + std::to_string(i));
             EXPECT_EQ(t.SelectedOf("web"), want);
         }},
        {"nothing stored: the first device", nullptr, two, [](AudioIo&, ScriptedPhone&) {},
         [](AudioIoTest& t) {
             // Falling back to the first device is not a selection and leaves nothing remembered.
             EXPECT_TRUE(t.audio->Selections().empty());
             EXPECT_STREQ(t.audio->GetDeviceIo("web"), "A");
         }},
        {"a headset without hook mark is started as hook device",
         nullptr,
         {{"Speaker", 3, 3, "Speaker"}, {"Headset", 2, 19, "Headset"}},
         [](AudioIo& a, ScriptedPhone&) { a.SelectDevice("web", "Headset"); },
         [](AudioIoTest& t) {
             EXPECT_STREQ(t.audio->GetDeviceIo("web"), "Headset");
             EXPECT_TRUE(t.rec.Has("StartHook Headset 148"));
             // once it is, no more asking
             t.rec.events.clear();
             // The user's answer to the StartHook request. It is passed on to the phone, after
             // which asking for the device returns the headset without a new request.
             t.audio->StartHookDevice("Headset");
             EXPECT_TRUE(t.phone->Called("StartHookDevice Headset"));
             EXPECT_STREQ(t.audio->GetDeviceIo("web"), "Headset");
             EXPECT_FALSE(t.rec.Has("StartHook Headset 148"));
         }},
        {"unplugging the selected device reports the next remembered one", nullptr, two,
         [](AudioIo& a, ScriptedPhone& p) {
             a.SelectDevice("web", "A");
             a.SelectDevice("web", "B");
             a.GetDeviceIo("web");
             // Only the phone's list changes here. The manager learns of it when the check calls
             // Changed().
             p.devices = {{"A", 3, 3, "A"}};
         },
         [](AudioIoTest& t) {
             t.rec.events.clear();
             t.phone->Changed();
             // The order matters: A is reported as selected before B is removed, because A is next
             // in web's list. Then A itself is removed and added again, and the list closes the
             // round.
             EXPECT_EQ(t.rec.events, (Events{"Added A 3 1", "Removed B", "Removed A", "Added A 3 1", "List"}));
             EXPECT_STREQ(t.audio->GetDeviceIo("web"), "A");
         }},
        {"stored text that is not JSON: an empty list", "{\"devices\":[{\"app\":", two,
         [](AudioIo& a, ScriptedPhone&) { a.SelectDevice("web", "B"); },
         [](AudioIoTest& t) {
             EXPECT_EQ(t.SelectedOf("web"), (std::vector<std::string>{"B"}));
             // Get hands over a text that the caller must release with free, hence the deleter.
             std::unique_ptr<char, decltype(&free)> v(t.storage->Get(AudioIo::STORAGE_KEY), free);
             // The new selection replaces the unreadable text as a whole, and it can be read back
             // in the same callback that made it.
             EXPECT_STREQ(v.get(), R"({"devices":[{"app":"web","device":"B","type":3,"remote":false}]})");
         }},
        {"texts that escape longer are stored whole", nullptr, two,
         [awkward](AudioIo& a, ScriptedPhone&) {
             // Eight different apps give eight entries, below the 11 kept for one app above. Odd
             // numbers pick A and even ones B, so the last app, 7, has A.
             for (int i = 0; i < 8; i++) a.SelectDevice((awkward + std::to_string(i)).c_str(), i % 2 ? "A" : "B");
         },
         [awkward](AudioIoTest& t) {
             t.audio->QueryDevices(nullptr); // reads the stored list again
             EXPECT_EQ(t.audio->Selections().size(), 8u);
             // The lookup compares the full app text, so it finds the entry only if every escaped
             // character came back unchanged.
             EXPECT_EQ(t.SelectedOf((awkward + "7").c_str()), (std::vector<std::string>{"A"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Has to come before Make, since the case is about what the manager finds when it starts.
        if (c.stored) storage->Set(AudioIo::STORAGE_KEY, c.stored);
        Make(c.devices);
        Play([&] {
            OnLoop([&] {
                // Makes the devices known to the manager before the script selects among them.
                audio->ReportDevices();
                c.script(*audio, *phone);
                c.check(*this);
            });
        });
    }
}

TEST_F(AudioIoTest, QueryAnswersFromTheDeviceWithItsContext) {
    Make({{"A", 3, 3, "A"}});
    int context = 0;
    Play([&] {
        OnLoop([&] { audio->QueryDevices(&context); });
        ASSERT_TRUE(driver->Await([&] { return rec.Has("QueryResult"); }));
        // The 0 shows that listing a device does not select it. The result line comes after the
        // devices and before the closing list line.
        OnLoop([&] { EXPECT_EQ(rec.events, (Events{"Added A 3 0", "QueryResult", "List"})); });
    });
}

TEST_F(AudioIoTest, HookKeysReachEveryHookUserAndGoToTheDevice) {
    Make({{"Headset", 2, 19, "Headset"}});
    Recorder other;
    Play([&] {
        OnLoop([&] {
            audio->AddHookUser(&other);
            // Added twice on purpose: the key below must still arrive once, and a single removal
            // must be enough to end the delivery.
            audio->AddHookUser(&other);
            phone->Key("Headset", 143);
            audio->SendHookKey("Headset", HOOK_KEY_RINGING, 1, "200", "Bob");
            // Also needed for lifetime: other is a local object and the manager outlives it.
            audio->RemoveHookUser(&other);
            phone->Key("Headset", 144);
        });
    });
    EXPECT_EQ(other.events, (Events{"Key Headset 143"}));
    EXPECT_TRUE(rec.Has("Key Headset 143") && rec.Has("Key Headset 144"));
    EXPECT_TRUE(phone->Called("SendHookKey Headset 254"));
}

TEST_F(AudioIoTest, RemoteDevicesJoinTheNextListAndTheirRemovalIsReported) {
    Make({{"A", 3, 3, "A"}});
    Play([&] {
        OnLoop([&] {
            audio->RemoteMediaIoDeviceAdded("far", 2, 16, "Far headset");
            // The capabilities can be asked for at once, before the device has appeared in any
            // list.
            EXPECT_EQ(audio->DeviceCapabilities("far"), 16u);
            audio->SelectDevice("web", "far");
            audio->GetDeviceIo("web");
            // Drops the lines of the selection, so that the next comparison covers the report
            // alone.
            rec.events.clear();
            audio->ReportDevices();
            EXPECT_EQ(rec.events, (Events{"Added A 3 0", "Added far 2 1", "List"}));
            rec.events.clear();
            audio->CleanRemoteDevices();
            // Both interfaces hear of the removal, one line each, and the local device A is left
            // out of it.
            EXPECT_EQ(rec.events, (Events{"Removed far", "DeviceRemoved far"}));
            // A device that is no longer known has no capabilities, so the answer is 0.
            EXPECT_EQ(audio->DeviceCapabilities("far"), 0u);
        });
    });
}

TEST_F(AudioIoTest, CloseWaitsForTheLastChannel) {
    Make();
    // Declared before the channel that points to it, so it is destroyed after it.
    ChannelUser user;
    std::unique_ptr<IAudioIoChannel> channel;
    Play([&] {
        OnLoop([&] {
            channel = audio->CreateChannel(&user);
            // A failing ASSERT leaves just the lambda it stands in. The rest of the script still
            // runs.
            ASSERT_NE(channel, nullptr);
            audio->Close(&rec);
        });
        // Empty turns give posted work a chance to run, so the checks after them show that closing
        // is held back and not merely a little late.
        for (int i = 0; i < 5; i++) OnLoop([] {});
        OnLoop([&] {
            EXPECT_FALSE(rec.closed);
            EXPECT_FALSE(phone->Called("Close"));
            channel.reset();
            // The device is closed within the channel's destruction, whereas the completion
            // callback is awaited separately below.
            EXPECT_TRUE(phone->Called("Close"));
        });
        ASSERT_TRUE(driver->Await([&] { return rec.closed; }));
    });
}

// One frame step's routing, with parties as tones: the microphone 500 Hz, far ends 700 and 900 Hz,
// a tone of 1100 Hz.
TEST_F(AudioIoTest, FrameStepMixing) {
    struct Out {
        // Frequencies in Hz that must measure above 1000, and those that must stay below 50.
        std::vector<double> present, absent;
    };
    struct Case {
        const char* name;
        std::vector<double> farEnds;
        bool micMute;
        uint32_t toneFlags; // 0: no tone
        // One entry per far end, in the order of farEnds. In the conference each party gets the
        // microphone and the other party but not itself: 700 Hz is absent from what the 700 Hz
        // party receives.
        std::vector<Out> sent;
        Out speaker;
    };
    const uint32_t LOOP = TONE_FLAG_LOOP;
    const std::vector<Case> cases = {
        {"one channel sends the microphone", {700}, false, 0, {{{500}, {700}}}, {{700}, {500}}},
        {"a local conference", {700, 900}, false, 0, {{{500, 900}, {700}}, {{500, 700}, {900}}}, {{700, 900}, {500}}},
        {"a muted microphone is not sent, the far end still heard", {700}, true, 0, {{{}, {500, 700}}}, {{700}, {500}}},
        {"the mute follows a sent tone", {700}, true, LOOP | TONE_FLAG_BOTH, {{{}, {500, 1100}}}, {{1100}, {500}}},
        {"a tone with flag 16 alone: sent in place of the microphone, the speaker hears the parties",
         {700},
         false,
         LOOP | TONE_FLAG_PEER,
         {{{1100}, {500}}},
         {{700}, {1100, 500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Make();
        // One second holding 500 whole periods, so its end joins its start without a jump.
        phone->capture = sine(500, 16000, 8000, 16000);
        // Held by pointer because the channels keep the address of their user, which must not move
        // when the vector grows. The users are declared first and so outlive the channels.
        std::vector<std::unique_ptr<ChannelUser>> users;
        std::vector<std::unique_ptr<IAudioIoChannel>> channels;
        Play([&] {
            OnLoop([&] {
                for (size_t i = 0; i < c.farEnds.size(); i++) {
                    users.push_back(std::make_unique<ChannelUser>());
                    channels.push_back(audio->CreateChannel(users.back().get()));
                    audio->SetChannelCoder(channels.back().get(), MEDIA_CODER_G711U, false, 20);
                    channels.back()->Start();
                }
                audio->Mute(c.micMute, false);
                const ToneSegment tone{65535, 0, 1100, 0, 0, -32768};
                if (c.toneFlags) audio->PlayTone(c.toneFlags, 1, &tone);
            });
            OnLoop([&] {
                // 100 frames of 20 ms are two seconds. The first leaves time for starting up and
                // the second is measured.
                for (unsigned frame = 0; frame < 100; frame++) {
                    for (size_t i = 0; i < channels.size(); i++) {
                        const Samples far = sine(c.farEnds[i], 8000, 8000, 160, frame * 160);
                        uint8_t payload[160];
                        for (int k = 0; k < 160; k++) payload[k] = spandsp_ref::linear_to_ulaw(far[k]);
                        // The timestamp counts samples, so it grows by 160 per packet. Each far
                        // end delivers before the tick, so the frame step has a new packet from
                        // every party.
                        channels[i]->RtpRecv(payload, 160, 1000 + frame * 160, 0, false);
                    }
                    ASSERT_TRUE(phone->Tick());
                }
                for (auto& ch : channels) ch->Close();
            });
        });
        // the last second of what went each way
        for (size_t i = 0; i < c.sent.size(); i++) {
            const Samples& s = users[i]->sent;
            // Also guards the subtraction below, which would wrap around with fewer than 8000
            // samples.
            ASSERT_GE(s.size(), 8000u);
            // The tones go in at 8000, so 1000 leaves wide room for level changes, while 50 allows
            // for G.711 rounding and little else.
            for (double f : c.sent[i].present)
                EXPECT_GT(amplitude(s, s.size() - 8000, 8000, 8000, f), 1000) << "sent " << i << " " << f;
            for (double f : c.sent[i].absent)
                EXPECT_LT(amplitude(s, s.size() - 8000, 8000, 8000, f), 50) << "sent " << i << " " << f;
        }
        const Samples& p = phone->played;
        ASSERT_GE(p.size(), 16000u);
        for (double f : c.speaker.present)
            EXPECT_GT(amplitude(p, p.size() - 16000, 16000, 16000, f), 1000) << "speaker " << f;
        for (double f : c.speaker.absent)
            EXPECT_LT(amplitude(p, p.size() - 16000, 16000, 16000, f), 50) << "speaker " << f;
        // The channels go while their manager still exists. The next row's Fresh() destroys it.
        channels.clear();
    }
}

// Delivers a far end's 700 Hz tone to a channel, one 20 ms G.711 packet per frame.
void deliver(IAudioIoChannel* channel, unsigned frame) {
    const Samples far = sine(700, 8000, 8000, 160, frame * 160);
    uint8_t payload[160];
    for (int k = 0; k < 160; k++) payload[k] = spandsp_ref::linear_to_ulaw(far[k]);
    channel->RtpRecv(payload, 160, 1000 + frame * 160, 0, false);
}

// The first frame (20 ms at 16 kHz) of the played samples in which anything sounds, from a frame on.
size_t first_sounding(const Samples& played, size_t from) {
    // Looks at whole frames and ignores a shorter rest at the end. The result counts from the
    // start of the samples, not from the given frame.
    for (size_t f = from; (f + 1) * 320 <= played.size(); f++)
        for (size_t i = f * 320; i < (f + 1) * 320; i++)
            if (played[i] != 0) return f;
    return SIZE_MAX;
}

TEST_F(AudioIoTest, CallingToneStopsAtTheFirstReceivedFrame) {
    // where the far end's first frame sounds without a tone, and where the tone ends with one
    size_t heard = 0, ended = 0;
    // The run without a tone comes first and measures when the far end becomes audible. Both runs
    // feed the same packets, so the receiving delay is the same in each and drops out of the
    // comparison.
    for (bool withTone : {false, true}) {
        SCOPED_TRACE(withTone);
        Fresh();
        Make();
        ChannelUser user;
        std::unique_ptr<IAudioIoChannel> channel;
        Play([&] {
            OnLoop([&] {
                channel = audio->CreateChannel(&user);
                audio->SetChannelCoder(channel.get(), MEDIA_CODER_G711U, false, 20);
                channel->Start();
                if (!withTone) return;
                ToneSegment seg[TONE_MAX_SEGMENTS];
                uint32_t flags = 0;
                // Fills in both the segments and the flags. The flag checked next marks a tone
                // that is to end by itself when media arrives.
                const int n = tone_lookup(TONE_CALLING, 0, &flags, seg);
                ASSERT_TRUE(flags & TONE_FLAG_AUTOOFF);
                audio->PlayTone(flags, n, seg);
            });
            OnLoop([&] {
                for (unsigned frame = 0; frame < 60; frame++) {
                    // The far end stays silent for 30 frames, 600 ms, so the tone is well under
                    // way when the first packet comes.
                    if (frame >= 30) deliver(channel.get(), frame);
                    // Comparing the state on both sides of the tick gives the exact frame in which
                    // the tone went off.
                    const bool before = audio->ToneActive();
                    ASSERT_TRUE(phone->Tick());
                    if (withTone && before && !audio->ToneActive()) ended = frame;
                }
                if (withTone) {
                    EXPECT_FALSE(audio->ToneActive());
                    // Frames 40 to 59 are 0.4 s, which holds 280 periods of 700 Hz and 170 of 425
                    // Hz. With whole periods of both, neither disturbs the other's reading.
                    EXPECT_GT(amplitude(phone->played, 40 * 320, 20 * 320, 16000, 700), 1000);
                    EXPECT_LT(amplitude(phone->played, 40 * 320, 20 * 320, 16000, 425), 50);
                } else {
                    heard = first_sounding(phone->played, 0);
                }
            });
        });
        channel.reset();
    }
    // Nothing can sound before frame 30, when the first packet is delivered. Buffering may make it
    // later, so the exact frame is measured and not assumed.
    ASSERT_GE(heard, 30u);
    EXPECT_EQ(ended, heard);
}

TEST_F(AudioIoTest, TwoDigitsPlayThenTheDeviceStops) {
    Make();
    ToneSegment one, two;
    ASSERT_EQ(tone_dtmf_lookup('1', &one), 1);
    ASSERT_EQ(tone_dtmf_lookup('2', &two), 1);
    Play([&] {
        OnLoop([&] {
            audio->PlayTone(TONE_FLAG_BOTH, 1, &one);
            // The second digit must queue behind the first and not replace it, which the 600 ms
            // checked below prove.
            audio->PlayTone(TONE_FLAG_BOTH, 1, &two);
            EXPECT_FALSE(phone->running); // started by the posted update
        });
        ASSERT_TRUE(driver->Await([&] { return phone->running; }));
        OnLoop([&] {
            while (audio->ToneActive()) ASSERT_TRUE(phone->Tick());
        });
        // stopped by the update posted when the tone ended
        ASSERT_TRUE(driver->Await([&] { return !phone->running; }));
    });
    // 150 ms on, 150 off, 150 on, 150 off
    EXPECT_EQ(phone->played.size(), 30u * 320);
    const Samples& p = phone->played;
    // At 16 kHz a millisecond is 16 samples. The end is exclusive, so 600 ms reaches exactly the
    // end of the 9600 samples.
    auto sounding = [&](size_t fromMs, size_t toMs) {
        return std::any_of(p.begin() + fromMs * 16, p.begin() + toMs * 16, [](int16_t x) { return x != 0; });
    };
    EXPECT_TRUE(sounding(0, 10) && sounding(140, 149) && sounding(300, 310) && sounding(440, 449));
    // The silent stretches start 2 ms after each digit's end and the first stops 2 ms before the
    // next digit, so the switch itself is not judged.
    EXPECT_FALSE(sounding(152, 298) || sounding(452, 600));
}

TEST_F(AudioIoTest, NoSegmentsPlayNothing) {
    Make();
    const ToneSegment beep{100, 0, 425, 0, 0, -32768};
    Play([&] {
        // A real tone is played to its end first, so that there is something a faulty empty tone
        // could replay.
        OnLoop([&] { audio->PlayTone(TONE_FLAG_BOTH, 1, &beep); });
        ASSERT_TRUE(driver->Await([&] { return phone->running; }));
        OnLoop([&] {
            while (audio->ToneActive()) ASSERT_TRUE(phone->Tick());
        });
        ASSERT_TRUE(driver->Await([&] { return !phone->running; }));
        // an empty tone after it replays nothing of it
        OnLoop([&] {
            // A count of 0 goes with a null pointer, so the segments must not be read in this
            // case.
            audio->PlayTone(TONE_FLAG_BOTH, 0, nullptr);
            EXPECT_FALSE(audio->ToneActive());
            phone->played.clear();
            for (int i = 0; i < 10; i++) phone->Tick(true);
            EXPECT_TRUE(std::all_of(phone->played.begin(), phone->played.end(), [](int16_t x) { return x == 0; }));
        });
    });
    // The empty tone must not have started the device again either.
    EXPECT_FALSE(phone->running);
}

TEST_F(AudioIoTest, DigitsThroughAChannelPair) {
    Make();
    // A second manager on the same loop and store. It gets no user interfaces, as just its channel
    // is used.
    auto p2 = std::make_unique<ScriptedPhone>(mux.get(), 160);
    ScriptedPhone* phone2 = p2.get();
    auto audio2 = std::make_unique<AudioIo>(mux.get(), std::move(p2), nullptr, 160, false, storage.get());
    ChannelUser userA, userB;
    std::unique_ptr<IAudioIoChannel> a, b;
    const std::string digits = "1234567890*#ABCD";
    Play([&] {
        OnLoop([&] {
            a = audio->CreateChannel(&userA);
            b = audio2->CreateChannel(&userB);
            audio->SetChannelCoder(a.get(), MEDIA_CODER_G711U, false, 20);
            audio2->SetChannelCoder(b.get(), MEDIA_CODER_G711U, false, 20);
            a->Start();
            b->Start();
            // One way only: what a sends goes into b, while b's own packets are merely kept by
            // userB.
            userA.forward = b.get();
            for (char d : digits) {
                ToneSegment seg;
                ASSERT_EQ(tone_dtmf_lookup(d, &seg), 1);
                audio->PlayTone(TONE_FLAG_PEER, 1, &seg);
            }
        });
        OnLoop([&] {
            // A digit takes 300 ms, or 15 frames, so 16 digits need 240. The 30 frames on top let
            // the last one pass through the receiving side.
            for (int frame = 0; frame < 16 * 15 + 30; frame++) {
                // The sender ticks first, so its packet is already with b when the second phone's
                // frame step runs.
                ASSERT_TRUE(phone->Tick());
                ASSERT_TRUE(phone2->Tick());
            }
            EXPECT_FALSE(audio->ToneActive());
        });
    });
    // what the far end's speaker played, at 8 kHz
    Samples heard;
    // Taking every second sample turns 16 kHz into 8 kHz. No filter is needed, as audio that came
    // through G.711 at 8 kHz carries nothing useful above 4 kHz, and the highest DTMF tone is 1633
    // Hz.
    for (size_t i = 0; i < phone2->played.size(); i += 2) heard.push_back(phone2->played[i]);
    // Comparing the whole string also catches a digit detected twice, lost or out of order.
    EXPECT_EQ(spandsp_ref::dtmf_receive(heard.data(), static_cast<int>(heard.size())), digits);
    // a flag-16 tone is not heard locally
    EXPECT_TRUE(std::all_of(phone->played.begin(), phone->played.end(), [](int16_t x) { return x == 0; }));
    a.reset();
    b.reset();
    audio2.reset();
}

TEST_F(AudioIoTest, LoopTestReturnsSpeechAfterOneSecond) {
    audio_test::SignalFolder folder;
    Make();
    phone->capture = folder.Speech(16000, -6);
    // Without this, resize could pad a shorter signal with silence. 48000 samples are the 150
    // frames ticked below, three seconds.
    ASSERT_GT(phone->capture.size(), 48000u);
    phone->capture.resize(48000);
    Play([&] {
        OnLoop([&] { audio->LoopTest(true); });
        ASSERT_TRUE(driver->Await([&] { return phone->running; }));
        OnLoop([&] {
            for (int frame = 0; frame < 150; frame++) ASSERT_TRUE(phone->Tick());
            audio->LoopTest(false);
        });
        ASSERT_TRUE(driver->Await([&] { return !phone->running; }));
    });
    const Samples& in = phone->capture;
    const Samples& out = phone->played;
    ASSERT_EQ(out.size(), 48000u);
    // Normalized, so the result lies between -1 and 1 and does not depend on the playing level.
    // The sum starts at lag to keep the index into the input from going below zero, and the + 1
    // avoids dividing by zero on silence.
    auto correlation = [&](size_t lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t t = lag; t < out.size(); t++) {
            xy += double(out[t]) * in[t - lag];
            xx += double(in[t - lag]) * in[t - lag];
            yy += double(out[t]) * out[t];
        }
        return xy / std::sqrt(xx * yy + 1);
    };
    size_t best = 0;
    double bestValue = -1;
    // A coarse search up to 1.5 s in steps of 2.5 ms, since trying every lag would be slow. The
    // strict comparison keeps the smaller lag on a tie.
    for (size_t lag = 0; lag <= 24000; lag += 40)
        if (double c = correlation(lag); c > bestValue) bestValue = c, best = lag;
    // Looks at each lag around the coarse result. Without it, a delay of 16010 samples could still
    // be reported as 16000.
    for (size_t lag = best - 40; lag <= best + 40; lag++)
        if (double c = correlation(lag); c > bestValue) bestValue = c, best = lag;
    EXPECT_EQ(best, 16000u);
    EXPECT_GT(bestValue, 0.99);
    // Until the delayed speech arrives there must be silence: the microphone may not leak directly
    // to the speaker.
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 16000, [](int16_t x) { return x == 0; }));
}

} // namespace audio_io_test
