// The ringer device manager over the platform ringer on the scripted audio system: choices per
// application, their stored forms, the list passes with and without a context, remote users and
// close.

#include "client/audio/ringer_io.h"

#include <gtest/gtest.h>

#include "client/app/localstorage.h"
#include "platform/audio/scripted_system.h"
#include "tests/support/loop_driver.h"
#include "tests/support/recording_select_user.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace ringer_io_test {

using namespace platform_audio;

// A context as the ringer service makes one: it carries the asking application.
struct Context {
    std::string app;
};

class Recorder : public URingerIo, public UDeviceIo, public URingtone {
public:
    void CloseRingerIoComplete(RingerIo*) override { lines.push_back("closed"); }
    const char* RingerIoContextApp(void* context) override { return static_cast<Context*>(context)->app.c_str(); }
    void MediaIoDeviceAdded(IDeviceIo*, void* source, const char* id, uint32_t type, uint32_t, const char*,
                            bool selected) override {
        lines.push_back(std::string(source ? "+" : "+!") + id + (selected ? "*" : "") + (type == 64 ? "" : "?"));
    }
    void MediaIoDeviceRemoved(IDeviceIo*, void*, const char* id) override { lines.push_back(std::string("-") + id); }
    void MediaIoQueryDevicesResult(IDeviceIo*, void* source) override {
        lines.push_back(source ? "result" : "result!");
    }
    void RingerIoRingtoneAdded(IRingerIo*, void*, const char* id, const char*, bool selected) override {
        lines.push_back(std::string("+r ") + id + (selected ? "*" : ""));
    }
    void RingerIoRingtoneRemoved(IRingerIo*, void*, const char* id, const char*) override {
        lines.push_back(std::string("-r ") + id);
    }
    void RingerIoQueryRingtonesResult(IRingerIo*, void* source) override {
        lines.push_back(source ? "ringtones" : "ringtones!");
    }
    void RingerIoNotificationToneAdded(IRingerIo*, void*, const char* id, const char*) override {
        lines.push_back(std::string("+t ") + id);
    }
    void RingerIoNotificationToneRemoved(IRingerIo*, void*, const char* id) override {
        lines.push_back(std::string("-t ") + id);
    }
    void RingerIoQueryNotificationTonesResult(IRingerIo*, void*) override { lines.push_back("tones"); }
    // The lines since the last take.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::vector<std::string> lines;
};

Device Output(const std::string& name) {
    Device d;
    d.name = name;
    d.outputUid = name;
    d.outputChannels = 2;
    d.transport = kTransportUsb;
    return d;
}

const char* kTunes =
    "<tunes><tune tag='r0' title='Zero'/><tune tag='r1' title='One'/><tune tag='r2' title='Two'/></tunes>";
const char* kTones = "<tones><tone tag='t0' title='Ding'/></tones>";

class RingerIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        storage = std::make_unique<LocalStorage>(mux.get(), root.path());
    }
    void TearDown() override {
        manager.reset();
        ringer.reset();
        storage.reset();
        driver.reset();
        mux.reset();
    }
    uint32_t Add(const std::string& name) { return system.AddDevice(Output(name)); }
    // The platform ringer (unless none) and the manager over it; the recorder is every user.
    void Make(bool platform = true, bool noPlatformAudio = false, const std::string& tunes = kTunes) {
        manager.reset();
        ringer.reset();
        system.Drain(); // the device changes so far are not this ringer's
        if (platform) ringer = ios_ringer::Create(mux.get(), nullptr, &system, nullptr, tunes, kTones, [](bool) {});
        manager = RingerIo::Create(mux.get(), ringer.get(), &log, noPlatformAudio, storage.get());
        manager->Initialize(&rec, &rec, &rec);
        manager->AddSelectUser(&select);
    }
    void Play(std::function<void()> script) {
        driver->Play(std::move(script), [&] { return !storage->SavePending(); });
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    // Waits until the recorder's last line is `last`.
    bool Until(const std::string& last) {
        return driver->Await([&] { return !rec.lines.empty() && rec.lines.back() == last; });
    }
    std::vector<std::string> Of(const SelectedDeviceList& list, const char* app) const {
        std::vector<std::string> out;
        for (auto* s = list.front(); s; s = s->goNext())
            if (s->SameApp(app)) out.push_back(s->Device());
        return out;
    }
    std::string Stored(const char* key) {
        std::unique_ptr<char, decltype(&free)> v(storage->Get(key), free);
        return v ? v.get() : "";
    }

    kolt_test::TempRoot root;
    ScriptedAudioSystem system;
    TestInstanceLog log{"ringer", LOG_AUDIO};
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<ios_ringer> ringer;
    std::unique_ptr<RingerIo> manager;
    Recorder rec;
    RecordingSelectUser select;
};

// Each app keeps its newest choice and at most ten older distinct ones, for devices and ringtones
// alike; the stored forms hold them and a new manager reads them back.
TEST_F(RingerIoTest, ChoicesPerApplication) {
    struct Case {
        std::vector<std::string> picks;
        std::vector<std::string> kept;
    };
    std::vector<std::string> twelve, eleven;
    for (int i = 0; i < 12; i++) twelve.push_back("d" + std::to_string(i));
    for (int i = 11; i >= 1; i--) eleven.push_back("d" + std::to_string(i));
    const std::vector<Case> cases = {
        {{"A", "B", "A"}, {"A", "B"}},
        {{"A", "A"}, {"A"}},
        {twelve, eleven},
    };
    // every pick is a listed device and a listed ringtone
    std::string tunes = "<tunes>";
    for (const char* d : {"A", "B"}) twelve.push_back(d);
    for (const std::string& d : twelve) {
        Add(d);
        tunes += "<tune tag='" + d + "' title='" + d + "'/>";
    }
    tunes += "</tunes>";
    twelve.resize(12);
    Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.picks.size());
            OnLoop([&] {
                storage->Set(RingerIo::DEVICES_KEY, nullptr);
                storage->Set(RingerIo::RINGTONES_KEY, nullptr);
                Make(true, false, tunes);
            });
            Context ctx{"app"};
            OnLoop([&] {
                manager->QueryDevices(&ctx);
                manager->QueryRingtones(&ctx);
            });
            ASSERT_TRUE(Until("ringtones"));
            OnLoop([&] {
                manager->SelectDevice("other", "A");
                for (const std::string& p : c.picks) {
                    manager->SelectDevice("app", p.c_str());
                    manager->SelectRingtone("app", p.c_str());
                }
                EXPECT_EQ(Of(manager->SelectedDevices(), "app"), c.kept);
                EXPECT_EQ(Of(manager->SelectedRingtones(), "app"), c.kept);
                EXPECT_EQ(Of(manager->SelectedDevices(), "other"), std::vector<std::string>{"A"});
                EXPECT_STREQ(manager->GetDeviceIo("app"), c.picks.back().c_str());
                // a new manager reads what was stored
                Make(true, false, tunes);
                EXPECT_EQ(Of(manager->SelectedDevices(), "app"), c.kept);
                EXPECT_EQ(Of(manager->SelectedRingtones(), "app"), c.kept);
            });
        }
    });
}

// A choice of a device that is not listed stays in memory only: the next query reads the stored
// choices again.
TEST_F(RingerIoTest, UnlistedChoiceIsNotStored) {
    Add("A");
    Make();
    Play([&] {
        Context ctx{"app"};
        OnLoop([&] { manager->QueryDevices(&ctx); });
        ASSERT_TRUE(Until("result"));
        OnLoop([&] {
            select.lines.clear();
            manager->SelectDevice("app", "A");
            manager->SelectDevice("app", "gone");
            EXPECT_EQ(Of(manager->SelectedDevices(), "app"), (std::vector<std::string>{"gone", "A"}));
            EXPECT_EQ(select.lines, std::vector<std::string>{"SelectRingerDevice app A"});
            manager->QueryDevices(&ctx);
            EXPECT_EQ(Of(manager->SelectedDevices(), "app"), std::vector<std::string>{"A"});
        });
    });
}

// What the ringtone pass marks selected for the asking app, and GetRingtone.
TEST_F(RingerIoTest, RingtoneSelection) {
    struct Case {
        std::vector<const char*> choices; // in order
        std::vector<std::string> listed;
        const char* ringtone;
    };
    const std::vector<Case> cases = {
        {{}, {"+r r0", "+r r1", "+r r2", "ringtones"}, nullptr},
        {{"r1"}, {"+r r0", "+r r1*", "+r r2", "ringtones"}, "r1"},
        // "No Ringtone" marks none (not even an older choice) and rings without one
        {{"r1", RingerIo::NO_RINGTONE}, {"+r r0", "+r r1", "+r r2", "ringtones"}, nullptr},
        // an older choice still listed stands in for one that is not
        {{"r2", "unknown"}, {"+r r0", "+r r1", "+r r2*", "ringtones"}, nullptr},
    };
    Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.choices.size());
            Context ctx{"app"};
            OnLoop([&] {
                storage->Set(RingerIo::RINGTONES_KEY, nullptr);
                Make();
                manager->QueryRingtones(&ctx);
            });
            ASSERT_TRUE(Until("ringtones"));
            OnLoop([&] {
                for (const char* choice : c.choices) manager->SelectRingtone("app", choice);
                // the other app's choice is not this one's
                manager->SelectRingtone("other", "r2");
                rec.Take();
                manager->QueryRingtones(&ctx);
            });
            ASSERT_TRUE(Until("ringtones"));
            OnLoop([&] {
                EXPECT_EQ(rec.Take(), c.listed);
                const char* r = manager->GetRingtone("app");
                EXPECT_EQ(r ? std::string(r) : "(none)", c.ringtone ? c.ringtone : "(none)");
            });
        }
    });
}

// The selected device unplugged: its removal is reported, and the app's next listed choice
// becomes the selected one.
TEST_F(RingerIoTest, UnpluggedDeviceIsReplacedByTheNextChoice) {
    Add("A");
    uint32_t b = Add("B");
    Add("C");
    Make();
    Play([&] {
        Context ctx{"app"};
        OnLoop([&] { manager->QueryDevices(&ctx); });
        ASSERT_TRUE(Until("result"));
        OnLoop([&] {
            manager->SelectDevice("app", "A");
            manager->SelectDevice("app", "B");
            EXPECT_STREQ(manager->GetDeviceIo("app"), "B");
            rec.Take();
            manager->QueryDevices(&ctx);
        });
        ASSERT_TRUE(Until("result"));
        OnLoop([&] {
            EXPECT_EQ(rec.Take(), (std::vector<std::string>{"+A", "+B*", "+C", "result"}));
            system.RemoveDevice(b);
        });
        ASSERT_TRUE(driver->Await([&] { return rec.lines.size() >= 5; }));
        OnLoop([&] {
            // A is the app's older choice: marked at once, and reported again as the replacement
            EXPECT_EQ(rec.Take(), (std::vector<std::string>{"+!A*", "+!C", "-B", "-A", "+!A*"}));
            EXPECT_STREQ(manager->GetDeviceIo("app"), "A");
        });
    });
}

// The last device unplugged: its removal is still reported, and no gone device is handed out.
TEST_F(RingerIoTest, LastDeviceUnpluggedIsRemoved) {
    uint32_t a = Add("A");
    Make();
    Play([&] {
        Context ctx{"app"};
        OnLoop([&] { manager->QueryDevices(&ctx); });
        ASSERT_TRUE(Until("result"));
        OnLoop([&] {
            EXPECT_STREQ(manager->GetDeviceIo("app"), "A");
            rec.Take();
            system.RemoveDevice(a);
        });
        ASSERT_TRUE(Until("-A"));
        OnLoop([&] { EXPECT_EQ(manager->GetDeviceIo("app"), nullptr); });
    });
}

// Whether a query with a context is answered: with a platform ringer (also without devices), and
// without one only under the no-platform-audio switch.
TEST_F(RingerIoTest, QueryAnswers) {
    struct Case {
        bool platform, noPlatformAudio;
        bool answered;
    };
    const std::vector<Case> cases = {{true, false, true}, {false, true, true}, {false, false, false}};
    Play([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.platform) + std::to_string(c.noPlatformAudio));
            OnLoop([&] {
                Make(c.platform, c.noPlatformAudio);
                rec.Take();
            });
            Context ctx{"app"};
            OnLoop([&] {
                manager->QueryDevices(&ctx);
                manager->QueryRingtones(&ctx);
                manager->QueryNotificationTones(&ctx);
            });
            OnLoop([] {}); // posted answers have run
            OnLoop([&] {
                std::vector<std::string> expected;
                if (c.answered)
                    expected = c.platform ? std::vector<std::string>{"result",    "+r r0", "+r r1", "+r r2",
                                                                     "ringtones", "+t t0", "tones"}
                                          : std::vector<std::string>{"result", "ringtones", "tones"};
                EXPECT_EQ(rec.Take(), expected);
            });
        }
    });
}

// Remote devices are listed after the platform's, and a remote choice is selected when it is the
// app's newest.
TEST_F(RingerIoTest, RemoteDevicesAndRingtones) {
    Add("A");
    Make();
    Play([&] {
        Context ctx{"app"};
        OnLoop([&] {
            manager->RemoteMediaIoDeviceAdded("R", 65, 0, "Base");
            manager->RemoteRingerIoRingtoneAdded("rr", "Remote tone", false);
            manager->SelectDevice("app", "R");
            manager->QueryDevices(&ctx);
        });
        ASSERT_TRUE(Until("result"));
        OnLoop([&] {
            EXPECT_EQ(rec.Take(), (std::vector<std::string>{"+A", "+R*?", "result"}));
            manager->QueryRingtones(&ctx);
        });
        ASSERT_TRUE(Until("ringtones"));
        OnLoop([&] {
            EXPECT_EQ(rec.Take(), (std::vector<std::string>{"+r r0", "+r r1", "+r r2", "+r rr", "ringtones"}));
            manager->CleanRemoteDevices();
            manager->RemoteRingerIoRingtoneRemoved("rr");
            EXPECT_EQ(rec.Take(), (std::vector<std::string>{"-R", "-r rr"}));
            EXPECT_EQ(select.lines.back(), "RingerDeviceRemoved R");
        });
    });
}

// Close completes after the platform ringer closed and the last remote user has gone; the
// choices are written.
TEST_F(RingerIoTest, CloseWaitsForRemoteUsers) {
    Recorder remote;
    Add("A");
    Make();
    Play([&] {
        OnLoop([&] {
            manager->AddDeviceUser(&remote);
            manager->AddRingtoneUser(&remote);
            manager->SelectRingtone("app", "r1");
            storage->Set(RingerIo::RINGTONES_KEY, nullptr);
            rec.Take();
            manager->Close(&rec);
        });
        for (int i = 0; i < 5; i++) OnLoop([] {});
        OnLoop([&] {
            EXPECT_TRUE(rec.lines.empty()) << "remote users are still there";
            EXPECT_NE(Stored(RingerIo::RINGTONES_KEY).find(R"("app":"app","ringtone":"r1")"), std::string::npos);
            manager->RemoveDeviceUser(&remote);
        });
        for (int i = 0; i < 3; i++) OnLoop([] {});
        OnLoop([&] {
            EXPECT_TRUE(rec.lines.empty());
            manager->RemoveRingtoneUser(&remote);
        });
        ASSERT_TRUE(Until("closed"));
    });
}

// Choices without an application are ignored (traced), not kept under an empty key.
TEST_F(RingerIoTest, ChoiceWithoutApplicationIsIgnored) {
    Debug::GetInstance();
    TraceKeeper::Start();
    Add("A");
    Make();
    Play([&] {
        Context ctx{"app"};
        OnLoop([&] { manager->QueryDevices(&ctx); });
        ASSERT_TRUE(Until("result"));
        OnLoop([&] {
            select.lines.clear();
            manager->SelectDevice(nullptr, "A");
            manager->SelectRingtone(nullptr, "r1");
            EXPECT_TRUE(manager->SelectedDevices().empty());
            EXPECT_TRUE(manager->SelectedRingtones().empty());
            EXPECT_TRUE(select.lines.empty());
        });
    });
    EXPECT_TRUE(TraceKeeper::Has("SelectDevice without app ignored"));
    EXPECT_TRUE(TraceKeeper::Has("SelectRingtone without app ignored"));
    TraceKeeper::Stop();
}

// Texts that grow when escaped are stored whole: every choice reads back as it was made.
TEST_F(RingerIoTest, EscapedTextsAreStoredWhole) {
    std::vector<std::string> apps;
    for (int i = 0; i < 11; i++) apps.push_back(std::string(40, '"') + std::to_string(i) + std::string(20, '\x01'));
    Add("A");
    Make();
    Play([&] {
        Context ctx{"x"};
        OnLoop([&] {
            manager->QueryDevices(&ctx);
            manager->QueryRingtones(&ctx);
        });
        ASSERT_TRUE(Until("ringtones"));
        OnLoop([&] {
            for (const std::string& app : apps) {
                manager->SelectDevice(app.c_str(), "A");
                manager->SelectRingtone(app.c_str(), "r0");
            }
            Make();
            for (const std::string& app : apps) {
                EXPECT_EQ(Of(manager->SelectedDevices(), app.c_str()), std::vector<std::string>{"A"});
                EXPECT_EQ(Of(manager->SelectedRingtones(), app.c_str()), std::vector<std::string>{"r0"});
            }
        });
    });
}

} // namespace ringer_io_test
