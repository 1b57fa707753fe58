// The ringer service behind the real webserver, its platform ringer on a private sound server:
// web applications (Python, logged in with the app login) list devices and ringtones, choose and
// ring; results reach the right sessions with their "src"; plain HTTP is refused; at shutdown the
// device manager closes after the last session.
#include "client/audio/app_client_ringer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/app/localstorage.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/appplatform/appservice/appservice_socket.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "tests/support/loop_driver.h"
#include "tests/support/peer_process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/recording_select_user.h"
#include "tests/support/temp_root.h"
#include "tests/support/trace_keeper.h"
#include "tests/support/wait_limit.h"

namespace ringer_service_test {

constexpr const char* PASSWORD = "ringer-service-password";

// Index of the first trace line holding the text after `from`, or -1.
int trace_index(const std::string& what, int from = -1) {
    return TraceKeeper::IndexOf(what, from);
}

class RingerService : public ::testing::Test, public UWebserver {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        folder = root.path() + "/Documents/Ringtones";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(root.path() + "/Documents/NotificationTones");
        WriteSound(folder + "/bells.wav");
        WriteSound(folder + "/chimes.wav");
        ASSERT_GE(daemon.AddSink("ring", 16000, 1, "device.description=Ring"), 0);
        mux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        ud.reset(CreateUDSocketProvider());
        pluginProvider.reset(CreateWebserverPluginProvider());
        driver = std::make_unique<LoopDriver>(mux.get());
    }

    void TearDown() override {
        service.reset();
        storage.reset();
        webserver.reset();
        pluginProvider.reset();
        driver.reset();
        ud.reset();
        tls.reset();
        tcp.reset();
        mux.reset();
        TraceKeeper::Stop();
    }

    void WebserverPorts(uint16_t http, uint16_t) override { httpPort = http; }

    // A short sound file: one second of 16-bit silence.
    static void WriteSound(const std::string& path) {
        std::string wav = "RIFF";
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; i++) wav.push_back(char(v >> (8 * i)));
        };
        u32(36 + 32000);
        wav += "WAVEfmt ";
        u32(16);
        wav += std::string("\x01\x00\x01\x00", 4);
        u32(16000);
        u32(32000);
        wav += std::string("\x02\x00\x10\x00", 4);
        wav += "data";
        u32(32000);
        wav += std::string(32000, '\0');
        std::ofstream(path, std::ios::binary) << wav;
    }

    // The script ends the loop; its shutdown stops the service, and the loop ends when it has.
    void Play(std::function<void()> script) {
        driver->Play(std::move(script));
        if (service) {
            EXPECT_TRUE(service->Stopped());
        }
    }

    // From the script: the webserver, then the service on it.
    void Serve(bool remoteDevices = false) {
        driver->OnLoop([&] {
            socketPath = root.path() + "/w";
            std::string option = "--webserver=" + socketPath;
            const char* argv[] = {"test", option.c_str(), "--http=0", "--https=0"};
            args.Parse(4, argv);
            webserver = std::make_unique<Webserver>(mux.get(), tcp.get(), tls.get(), ud.get(), &args);
            webserver->SetLocalOnly(true);
            webserver->Start(this);
        });
        ASSERT_TRUE(driver->Await([&] { return httpPort != 0; }));
        driver->OnLoop([&] {
            AppStartInfo info;
            info.appName = "ringer";
            info.appDomain = "";
            info.appPassword = PASSWORD;
            info.webserver = socketPath.c_str();
            info.webserverPath = "/ringer";
            info.logFlags = LOG_APP;
            RingerPlatformSetup setup;
            setup.server = daemon.Server();
            setup.folders = platform_audio::SoundFolders{root.path() + "/Documents", ""};
            setup.report = [](bool) {};
            storage = std::make_unique<LocalStorage>(mux.get(), root.path());
            setup.storage = storage.get();
            service = std::make_unique<AppClientRinger>(mux.get(), ud.get(), pluginProvider.get(), info, setup,
                                                        remoteDevices);
        });
        ASSERT_TRUE(driver->Await([&] { return service->Listening(); }));
    }

    // The status of a plain GET on "/ringer".
    std::string HttpStatus() {
        std::string code = "import sys, urllib.request, urllib.error\n"
                           "try:\n"
                           "    print(urllib.request.urlopen(sys.argv[1], timeout=5).status)\n"
                           "except urllib.error.HTTPError as e:\n"
                           "    print(e.code)\n"
                           "except Exception as e:\n"
                           "    print('error')\n";
        kolt_test::PeerProcess get({"/usr/bin/python3", "-c", code, Url("http")});
        return get.ReadLine(10000);
    }

    std::string Url(const std::string& scheme) {
        return scheme + "://127.0.0.1:" + std::to_string(httpPort) + "/ringer";
    }

    std::unique_ptr<kolt_test::PeerProcess> App() {
        auto app = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", UI_CLIENT_SCRIPT, Url("ws"), PASSWORD});
        EXPECT_EQ(app->WaitFor("LOGIN "), "LOGIN ok");
        return app;
    }

    // The next message that holds the text; empty after the time.
    static std::string Received(kolt_test::PeerProcess& app, const std::string& text,
                                int timeoutMs = kolt_test::kWaitLimitMs) {
        for (;;) {
            std::string line = app.ReadLine(timeoutMs);
            if (line.empty()) return "";
            if (line.rfind("RECV ", 0) == 0 && line.find(text) != std::string::npos) return line.substr(5);
        }
    }

    // Every message until one holds the text (included).
    static std::vector<std::string> ReceivedUntil(kolt_test::PeerProcess& app, const std::string& text) {
        std::vector<std::string> all;
        for (;;) {
            std::string line = app.ReadLine(10000);
            if (line.empty()) return all;
            if (line.rfind("RECV ", 0) != 0) continue;
            all.push_back(line.substr(5));
            if (line.find(text) != std::string::npos) return all;
        }
    }

    // What the platform ringer's player sounds now.
    std::optional<platform_audio::SoundPlayer::Playing> Rings() {
        std::optional<platform_audio::SoundPlayer::Playing> state;
        driver->OnLoop([&] { state = service->Player()->Current(); });
        return state;
    }

    kolt_test::PulseDaemon daemon;
    kolt_test::TempRoot root;
    std::string folder;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<ISocketProvider> tls;
    std::unique_ptr<ClientUDSocketProvider> ud;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<LoopDriver> driver;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::string socketPath;
    uint16_t httpPort = 0;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<AppClientRinger> service;
};

const std::string DEVICE =
    R"("device":"ring:output","type":"RingerSpeaker","capabilities":0,"name":"Ring","selected":false})";
const std::string SELECTED_DEVICE =
    R"("device":"ring:output","type":"RingerSpeaker","capabilities":0,"name":"Ring","selected":true})";

TEST_F(RingerService, QueryDevicesAnswersTheAskingSessionAndTellsEveryoneTheResult) {
    Play([&] {
        Serve();
        auto first = App();
        auto second = App();
        first->Write(R"({"mt":"QueryDevices","src":"q1","app":"phone"})"
                     "\n");
        EXPECT_EQ(ReceivedUntil(*first, "QueryDevicesResult"),
                  (std::vector<std::string>{R"({"mt":"AddRingerDevice","src":"q1",)" + DEVICE,
                                            R"({"mt":"QueryDevicesResult","src":"q1"})"}));
        // the other session hears the result with the asking session's src, not the device
        EXPECT_EQ(ReceivedUntil(*second, "QueryDevicesResult"),
                  (std::vector<std::string>{R"({"mt":"QueryDevicesResult","src":"q1"})"}));
        // a refresh nobody asked for: every session hears of the device, without "src" and without a
        // result (no query to answer)
        driver->OnLoop([&] { service->RefreshDevices(false); });
        for (auto* app : {first.get(), second.get()})
            EXPECT_EQ(ReceivedUntil(*app, "AddRingerDevice"),
                      (std::vector<std::string>{R"({"mt":"AddRingerDevice",)" + DEVICE}));
        // an unknown message is ignored and the next one is read
        second->Write(R"({"mt":"Unknown","src":"u"})"
                      "\n");
        second->Write(R"({"mt":"QueryDevices"})"
                      "\n");
        EXPECT_EQ(Received(*second, "AddRingerDevice"), R"({"mt":"AddRingerDevice",)" + DEVICE);
    });
}

TEST_F(RingerService, PlainHttpIsNotFound) {
    Play([&] {
        Serve();
        EXPECT_EQ(HttpStatus(), "404");
    });
}

TEST_F(RingerService, RingtonesWithTheChoiceOfTheApplication) {
    Play([&] {
        Serve();
        auto app = App();
        app->Write(R"({"mt":"QueryRingtones","src":"r","app":"phone"})"
                   "\n");
        // the tags of the shell's list are the idents
        EXPECT_EQ(
            ReceivedUntil(*app, "QueryRingtonesResult"),
            (std::vector<std::string>{R"({"mt":"AddRingtone","src":"r","ident":"0","title":"bells","selected":false})",
                                      R"({"mt":"AddRingtone","src":"r","ident":"1","title":"chimes","selected":false})",
                                      R"({"mt":"QueryRingtonesResult","src":"r"})"}));
        app->Write(R"({"mt":"SelectRingtone","app":"phone","ident":"1"})"
                   "\n");
        app->Write(R"({"mt":"QueryRingtones","src":"r","app":"phone"})"
                   "\n");
        auto list = ReceivedUntil(*app, "QueryRingtonesResult");
        ASSERT_EQ(list.size(), 3u);
        EXPECT_NE(list[1].find(R"("ident":"1","title":"chimes","selected":true)"), std::string::npos);
        driver->OnLoop([&] { EXPECT_STREQ(service->Manager()->GetRingtone("phone"), "1"); });
        // an empty ident selects no ringtone at all
        app->Write(R"({"mt":"SelectRingtone","app":"phone","ident":""})"
                   "\n");
        app->Write(R"({"mt":"QueryRingtones","src":"r","app":"phone"})"
                   "\n");
        list = ReceivedUntil(*app, "QueryRingtonesResult");
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].find(R"("selected":true)"), std::string::npos);
        EXPECT_EQ(list[1].find(R"("selected":true)"), std::string::npos);
        app->Write(R"({"mt":"QueryNotificationTones","src":"n","app":"phone"})"
                   "\n");
        app->Write(R"({"mt":"QueryDevices","src":"sync"})"
                   "\n");
        // no message for the notification tones: the next one is the device query's
        EXPECT_EQ(ReceivedUntil(*app, "QueryDevicesResult").front(),
                  R"({"mt":"AddRingerDevice","src":"sync",)" + DEVICE);
        driver->OnLoop([&] { EXPECT_EQ(service->Manager()->GetRingtone("phone"), nullptr); });
    });
}

TEST_F(RingerService, ChoicesAndListChangesReachTheSelectionUsers) {
    RecordingSelectUser selector;
    Play([&] {
        Serve();
        driver->OnLoop([&] { service->SharedDevice()->AddSelectUser(&selector); });
        auto app = App();
        // a choice is told once its device is listed
        app->Write(R"({"mt":"QueryDevices","src":"q","app":"phone"})"
                   "\n");
        ReceivedUntil(*app, "QueryDevicesResult");
        app->Write(R"({"mt":"SelectDevice","app":"phone","device":"ring:output"})"
                   "\n");
        app->Write(R"({"mt":"SelectDevice","device":"ring:output"})"
                   "\n");
        app->Write(R"({"mt":"SelectRingtone","app":"phone","ident":"1"})"
                   "\n");
        app->Write(R"({"mt":"SelectRingtone","app":"other"})"
                   "\n");
        app->Write(R"({"mt":"QueryDevices","src":"q","app":"phone"})"
                   "\n");
        auto answer = ReceivedUntil(*app, "QueryDevicesResult");
        EXPECT_EQ(answer.front(), R"({"mt":"AddRingerDevice","src":"q",)" + SELECTED_DEVICE);
        driver->OnLoop([&] {
            // the list users hear of the query's devices, the selection users that the list changed; a
            // choice without an application is no choice
            EXPECT_EQ(selector.lines,
                      (std::vector<std::string>{"RingerDeviceList", "SelectRingerDevice phone ring:output",
                                                "SelectRingtone phone 1", "SelectRingtone other No Ringtone",
                                                "RingerDeviceList"}));
            service->SharedDevice()->RemoveSelectUser(&selector);
            service->SharedDevice()->SelectDevice("phone", "ring:output");
            EXPECT_EQ(selector.lines.size(), 5u) << "a removed user hears nothing";
        });
    });
}

// Ringing and tones reach the named sink with the named sound, until stopped.
TEST_F(RingerService, RingingAndTonesReachTheSink) {
    Play([&] {
        Serve();
        auto app = App();
        app->Write(R"({"mt":"StartRinging","device":"ring:output"})"
                   "\n");
        ASSERT_TRUE(driver->Await([&] { return service->Player()->Current().has_value(); }));
        auto state = Rings();
        EXPECT_EQ(state->file, folder + "/bells.wav"); // none given: the first
        EXPECT_EQ(state->device, "ring:output");
        EXPECT_TRUE(state->loop);
        app->Write(R"({"mt":"StartRinging","device":"ring:output","mode":"WithBaseStation","ringtone":"1"})"
                   "\n");
        ASSERT_TRUE(driver->Await([&] {
            auto now = service->Player()->Current();
            return now && now->file == folder + "/chimes.wav";
        }));
        app->Write(R"({"mt":"StopRinging","device":"ring:output"})"
                   "\n");
        ASSERT_TRUE(driver->Await([&] { return !service->Player()->Current(); }));
        app->Write(R"({"mt":"PlayNotificationTone","device":"ring:output","mode":"AllowVibrate","tone":"0"})"
                   "\n");
        // no notification tone of that tag: the alert sound, once, on the default device
        ASSERT_TRUE(driver->Await([&] { return service->Player()->Current().has_value(); }));
        EXPECT_TRUE(Rings()->alert);
        EXPECT_FALSE(Rings()->loop);
    });
}

TEST_F(RingerService, RemoteDevicesDropRingingRequests) {
    Play([&] {
        Serve(true);
        auto app = App();
        app->Write(R"({"mt":"StartRinging","device":"speaker"})"
                   "\n");
        app->Write(R"({"mt":"PlayNotificationTone","device":"speaker","tone":"bells.wav"})"
                   "\n");
        app->Write(R"({"mt":"QueryDevices","src":"x"})"
                   "\n");
        // no platform ringer: no device, and nothing rang
        EXPECT_EQ(ReceivedUntil(*app, "QueryDevicesResult"),
                  (std::vector<std::string>{R"({"mt":"QueryDevicesResult","src":"x"})"}));
        driver->OnLoop([&] { EXPECT_EQ(service->Platform(), nullptr); });
        EXPECT_EQ(trace_index("RingerIo("), -1);
        EXPECT_GE(trace_index("msg=StartRinging"), 0);
    });
}

// A "src" far longer than any fixed message buffer arrives whole.
TEST_F(RingerService, MessagesAreSizedFromTheirTexts) {
    const std::string name(200, 'n');
    Play([&] {
        WriteSound(folder + "/" + name + "\".wav");
        Serve();
        auto app = App();
        std::string src(5000, 's');
        app->Write(R"({"mt":"QueryRingtones","src":")" + src + R"("})" + "\n");
        auto list = ReceivedUntil(*app, "QueryRingtonesResult");
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list[3], R"({"mt":"QueryRingtonesResult","src":")" + src + R"("})");
        EXPECT_NE(list[2].find(R"("ident":"2","title":")" + name + R"(\"")"), std::string::npos);
        EXPECT_NE(list[2].find(R"("src":")" + src + R"(")"), std::string::npos);
    });
}

// A record that a new query replaces stays until its own query has been answered: both answers
// carry their own "src" (ASan reports a record freed too early).
TEST_F(RingerService, ReplacedSourceRecordLivesUntilItsQueryIsAnswered) {
    Play([&] {
        Serve();
        auto app = App();
        driver->OnLoop([&] {
            RingerQuerySource* first = service->NewSource(RingerQuerySource::DEVICES, nullptr, "a", nullptr);
            first->unanswered++;
            service->Manager()->QueryDevices(first);
            service->ReleaseSource(first); // replaced before the answer
            EXPECT_EQ(service->SourceCount(), 1u);
        });
        EXPECT_EQ(Received(*app, "QueryDevicesResult"), R"({"mt":"QueryDevicesResult","src":"a"})");
        driver->OnLoop([&] { EXPECT_EQ(service->SourceCount(), 0u); });
        // the same over the websocket, two queries in a row
        app->Write(R"({"mt":"QueryDevices","src":"b"})"
                   "\n"
                   R"({"mt":"QueryDevices","src":"c"})"
                   "\n");
        auto answers = ReceivedUntil(*app, R"("mt":"QueryDevicesResult","src":"c")");
        EXPECT_EQ(answers, (std::vector<std::string>{R"({"mt":"AddRingerDevice","src":"b",)" + DEVICE,
                                                     R"({"mt":"QueryDevicesResult","src":"b"})",
                                                     R"({"mt":"AddRingerDevice","src":"c",)" + DEVICE,
                                                     R"({"mt":"QueryDevicesResult","src":"c"})"}));
        // the same src twice uses one record
        app->Write(R"({"mt":"QueryDevices","src":"c"})"
                   "\n");
        Received(*app, "QueryDevicesResult");
        driver->OnLoop([&] { EXPECT_EQ(service->SourceCount(), 1u); });
    });
}

TEST_F(RingerService, DeviceManagerClosesAfterTheLastSession) {
    Play([&] {
        Serve();
        auto first = App();
        auto second = App();
        ASSERT_TRUE(driver->Await([&] { return service->SessionCount() == 2; }));
        driver->OnLoop([&] {
            service->Shutdown();
            // sessions are still open: the manager stays
            EXPECT_NE(service->Manager(), nullptr);
        });
        ASSERT_TRUE(driver->Await([&] { return service->Stopped(); }));
        int removed = trace_index("::RemoveSession");
        ASSERT_GE(removed, 0);
        int lastRemoved = trace_index("::RemoveSession", removed);
        ASSERT_GT(lastRemoved, removed);
        int closed = trace_index("::CloseRingerIoComplete");
        EXPECT_GT(closed, lastRemoved);
    });
}

} // namespace ringer_service_test
