// The platform ringer's reading of the shell's list texts and its device list, on the scripted
// audio system.

#include "client/audio/ios_ringer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "platform/audio/scripted_system.h"
#include "platform/audio/sound_player.h"
#include "tests/support/signal_search.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace ios_ringer_test {

using namespace platform_audio;

class TraceLog : public TestInstanceLog {
public:
    TraceLog() : TestInstanceLog("ringer", LOG_AUDIO) {}
};

struct ListCase {
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries; // tag, title
};

// Each entry's tag and title, also when read backwards (the cursor starts again).
TEST(SoundListCursorTest, EntriesDecodedAndFound) {
    const std::string longTitle(300, 't'), longTag(1100, '7');
    const std::string cutTitle = std::string(254, 'x') + "\xC3\xA9\xC3\xA9"; // the cut falls inside an é
    const std::vector<ListCase> cases = {
        {"<tunes></tunes>", {}},
        {"<tunes><tune tag='0' title='Bells'/><tune tag='1' title='Chimes'/></tunes>",
         {{"0", "Bells"}, {"1", "Chimes"}}},
        // XML entities in titles and tags
        {"<tunes><tune tag='a&amp;b' title='Rock &apos;n&apos; Roll &lt;3&gt; &#233;'/></tunes>",
         {{"a&b", "Rock 'n' Roll <3> \xC3\xA9"}}},
        // tags count again for the resources
        {"<tunes><tune tag='0' title='Mine'/><tune tag='0' title='Theirs'/></tunes>", {{"0", "Mine"}, {"0", "Theirs"}}},
        // titles beyond 255 bytes and tags beyond 1023 are cut, never on half a character
        {"<tunes><tune tag='" + longTag + "' title='" + longTitle + "'/><tune tag='x' title='" + cutTitle +
             "'/></tunes>",
         {{longTag.substr(0, 1023), longTitle.substr(0, 255)}, {"x", std::string(254, 'x')}}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        Debug::GetInstance();
        TraceKeeper::Start();
        TraceLog log;
        SoundListCursor cursor(c.text, "<tune tag='", &log);
        ASSERT_EQ(cursor.Count(), c.entries.size());
        for (int i = int(c.entries.size()) - 1; i >= 0; --i) {
            ASSERT_NE(cursor.Tag(uint32_t(i)), nullptr);
            EXPECT_EQ(cursor.Tag(uint32_t(i)), c.entries[size_t(i)].first);
            EXPECT_EQ(cursor.Title(uint32_t(i)), c.entries[size_t(i)].second);
        }
        EXPECT_EQ(cursor.Tag(uint32_t(c.entries.size())), nullptr);
        EXPECT_EQ(cursor.Title(uint32_t(c.entries.size())), nullptr);
        if (c.text.find(longTag) != std::string::npos) {
            EXPECT_TRUE(TraceKeeper::Has("RINGER title of 300 bytes cut to 255"));
            EXPECT_TRUE(TraceKeeper::Has("RINGER tag of 1100 bytes cut to 1023"));
        }
        TraceKeeper::Stop();
    }
}

TEST(SoundListCursorTest, ValuesResolveThroughTheList) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    auto ringer = ios_ringer::Create(
        mux.get(), nullptr, nullptr, nullptr,
        "<tunes><tune tag='7' title='First'/><tune tag='7' title='Second'/><tune tag='8' title='A &amp; B'/></tunes>",
        "<tones><tone tag='7' title='Ding'/></tones>", [](bool) {});
    struct Case {
        const char* value;
        bool tones;
        std::optional<std::string> resolved;
    };
    const std::vector<Case> cases = {
        {"7", false, "First"}, // two entries with one tag: the first
        {"8", false, "A & B"},
        {"7", true, "Ding"},          // the tone list for tones
        {"Ding", true, std::nullopt}, // a title is no tag
        {"9", false, std::nullopt},
        {nullptr, false, std::nullopt},
        {"file:///a/b.wav", false, "file:///a/b.wav"},
        {"FILE:///a/b.wav", true, "FILE:///a/b.wav"}, // any case passes the resolution
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        EXPECT_EQ(ringer->Resolve(c.tones ? ringer->Tones() : ringer->Tunes(), c.value), c.resolved);
    }
}

Device Output(const std::string& name, unsigned channels = 2, uint32_t transport = kTransportUsb) {
    Device d;
    d.name = name;
    d.outputUid = name + ":output";
    d.outputChannels = channels;
    d.transport = transport;
    return d;
}

// Only devices that can play are listed, the default output first, the others in system order.
TEST(IosRingerDevicesTest, OutputDevicesDefaultFirst) {
    ScriptedAudioSystem system;
    system.AddDevice(Output("one"));
    system.AddDevice(Output("group", 2, kTransportAggregate));
    Device mic = Output("mic", 0);
    mic.outputUid.clear();
    mic.inputUid = "mic:input";
    mic.inputChannels = 1;
    system.AddDevice(mic);
    system.AddDevice(Output("two"));
    uint32_t three = system.AddDevice(Output("three"));
    ASSERT_EQ(system.SetDefaultDevice(Scope::Output, three), kOk);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    auto ringer = ios_ringer::Create(mux.get(), nullptr, &system, nullptr, "", "", [](bool) {});
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < ringer->GetDeviceCount(); i++) ids.push_back(ringer->GetDeviceId(i));
    EXPECT_EQ(ids, (std::vector<std::string>{"three:output", "one:output", "two:output"}));
    EXPECT_EQ(ringer->GetDeviceId(3), nullptr);

    // without a default: system order, traced
    Debug::GetInstance();
    TraceKeeper::Start();
    TraceLog log;
    system.Fail("DefaultDevice:output", kErrNoDevice);
    auto second = ios_ringer::Create(mux.get(), &log, &system, nullptr, "", "", [](bool) {});
    ASSERT_EQ(second->GetDeviceCount(), 3u);
    EXPECT_STREQ(second->GetDeviceId(0), "one:output");
    EXPECT_TRUE(TraceKeeper::Has("RINGER couldn't get default system output device -1"));
    TraceKeeper::Stop();
}

// Without a default output device a ringtone replays itself at each end of its stream, until
// stopped; a notification tone plays once.
TEST(IosRingerDevicesTest, WithoutDefaultOutputARingtoneReplaysItself) {
    kolt_test::TempRoot root;
    std::filesystem::create_directories(root.path() + "/Ringtones");
    std::filesystem::create_directories(root.path() + "/NotificationTones");
    const std::vector<float> clip = kolt_test::TestNoise(1600, 0.5f, 7); // 100 ms at 16 kHz
    for (const char* path : {"/Ringtones/R.wav", "/NotificationTones/T.wav"}) {
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((root.path() + path).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_float(f, clip.data(), sf_count_t(clip.size()));
        sf_close(f);
    }
    ScriptedAudioSystem system;
    uint32_t out = system.AddDevice(Output("out"));
    ASSERT_EQ(system.SetDefaultDevice(Scope::Output, out), kOk);
    SoundPlayer player(&system, SoundFolders{root.path(), ""}, nullptr);
    struct Case {
        bool ringtone;
        size_t plays;
    };
    // 350 ms: a ringtone of 100 ms starts four times
    for (const Case& c : {Case{true, 4}, Case{false, 1}}) {
        SCOPED_TRACE(c.ringtone ? "ringtone" : "tone");
        // the player finds no default output UID; the unit plays where the system sends it
        system.Fail("DefaultDevice:output", kErrNoDevice, 1);
        size_t before = system.Played(out).size();
        if (c.ringtone)
            player.RingtoneStart("", nullptr, 1);
        else
            player.NotificationTonePlay("", nullptr, 1);
        ASSERT_TRUE(player.Current());
        EXPECT_EQ(player.Current()->replay, c.ringtone);
        EXPECT_FALSE(player.Current()->loop);
        system.Advance(350);
        std::vector<float> played = system.Played(out);
        played.erase(played.begin(), played.begin() + long(before));
        size_t found = 0;
        for (long at = kolt_test::FindSignal(played, clip); at >= 0;
             at = kolt_test::FindSignal(played, clip, size_t(at) + clip.size()))
            found++;
        EXPECT_EQ(found, c.plays);
        EXPECT_EQ(player.Replays(), c.ringtone ? 3u : 0u);
        player.RingtoneStop();
        EXPECT_FALSE(player.Current());
    }
}

} // namespace ios_ringer_test
