// The key pad's "/keys" sessions behind the real webserver: the key texts, the origins whose pages
// may use the path, and keys reaching the web user interface as "HookKeyReceived" through the hook
// keys, with Python stand-ins of the key pad and of the interface.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/service/tlssocket.h"
#include "client/signaling/keys_session.h"
#include "client/signaling/signaling_hook_keys.h"
#include "tests/client/signaling/fake_devices.h"
#include "tests/client/signaling/signaling_testbed.h"
#include "tests/client/signaling/webserver_testbed.h"
#include "tests/support/files.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace {

TEST(KeysSessionKeyCode, EveryKeyText) {
    const std::vector<std::pair<const char*, int>> table = {
        {"1", '1'},    {"5", 53},       {"0", '0'},       {"*", '*'},       {"#", '#'},    {"mic", 143},
        {"rkey", 144}, {"redial", 145}, {"speaker", 146}, {"backspace", 8}, {"55", -1},    {"", -1},
        {"a", -1},     {"Speaker", -1}, {"speaker ", -1}, {"mute", -1},     {nullptr, -1},
    };
    for (const auto& [text, code] : table) EXPECT_EQ(KeysSession::KeyCode(text), code) << (text ? text : "(none)");
}

TEST(KeysSessionOrigins, OnlyTheWebserversOwn) {
    WebserverOrigins own;
    own.httpPort = 10008;
    own.httpsPort = 10009;
    own.host = "phone.example.test";
    const std::vector<std::pair<const char*, bool>> table = {
        {"http://127.0.0.1:10008", true},
        {"http://localhost:10008", true},
        {"http://LOCALHOST:10008", true},
        {"HTTP://localhost:10008", true},
        {"http://[::1]:10008", true},
        {"https://localhost:10009", true},
        {"http://phone.example.test:10008", true},
        {"https://phone.example.test:10009", true},
        // the other scheme's port, another port, no port (80)
        {"https://localhost:10008", false},
        {"http://localhost:10009", false},
        {"http://localhost:100080", false},
        {"http://localhost", false},
        {"http://127.0.0.1:10008/", false},
        {"http://127.0.0.1:10008.evil.test", false},
        {"http://127.0.0.1.evil.test:10008", false},
        {"http://evil.test:10008", false},
        {"http://localhost.evil.test:10008", false},
        {"http://user@localhost:10008", false},
        {"ws://localhost:10008", false},
        {"file://", false},
        {"null", false},
        {"", false},
        {"http://:10008", false},
        {"http://[::1:10008", false},
    };
    for (const auto& [origin, allowed] : table) EXPECT_EQ(own.Own(origin), allowed) << origin;
    // default ports count when the webserver serves on them; without a host name only loopback
    WebserverOrigins standard;
    standard.httpPort = 80;
    standard.httpsPort = 443;
    EXPECT_TRUE(standard.Own("http://localhost"));
    EXPECT_TRUE(standard.Own("https://127.0.0.1"));
    EXPECT_TRUE(standard.Own("https://127.0.0.1:443"));
    EXPECT_FALSE(standard.Own("http://phone.example.test"));
}

class KeysSessions : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }

    void SetUp() override {
        SignalingTestbed::SetUp();
        tls.reset(CreateTLSSocketProvider(tcp.get()));
        devices.audio = &audio;
        devices.ringer = &ringer;
        devices.video = &video;
        devices.mediaProvider = &media;
    }
    void TearDown() override {
        web.Stop();
        tls.reset();
        SignalingTestbed::TearDown();
    }

    // From the script: the webserver, the service on it told the webserver's ports, a registration
    // (without PBX: the keys need only its calls) and a logged-in interface.
    void Serve() {
        OnLoop([&] { web.Start(mux.get(), tcp.get(), tls.get(), ud.get(), dataDir); });
        ASSERT_TRUE(Await([&] { return web.httpPort != 0; }));
        OnLoop([&] {
            servicePorts = {web.httpPort, web.httpsPort};
            StartService(web.socketPath.c_str());
        });
        ASSERT_TRUE(Await([&] { return signaling->WebsocketPathsRegistered() == 2; }));
        OnLoop([&] { signaling->SetRegistration("hw-0001", "phone-1", 0); });
        ui = LoggedInUi(web.Ws("/signaling"), SERVICE_PASSWORD);
        ASSERT_TRUE(Await([&] { return signaling->SessionCount() == 1; }));
    }

    // A key pad on "/keys", with that "Origin" field (none: without one).
    std::unique_ptr<kolt_test::PeerProcess> KeyPad(const char* origin) {
        std::vector<std::string> argv{"/usr/bin/python3", KEYS_CLIENT_SCRIPT, web.Ws("/keys")};
        if (origin) argv.push_back(origin);
        auto pad = std::make_unique<kolt_test::PeerProcess>(argv);
        EXPECT_EQ(pad->WaitFor("OPEN"), "OPEN");
        return pad;
    }

    static void Send(kolt_test::PeerProcess& pad, const std::string& text) { pad.Write(text + "\n"); }

    // The next "HookKeyReceived" of the interface; empty after the time.
    std::string NextKey(int timeoutMs = kolt_test::kWaitLimitMs) {
        return UiReceived(*ui, "HookKeyReceived", timeoutMs);
    }

    TestWebserver web;
    DeviceLog deviceLog;
    FakeAudioIo audio{&deviceLog};
    FakeRingerIo ringer{&deviceLog};
    FakeVideoIo video{&deviceLog};
    FakeMediaProvider media;
    std::unique_ptr<kolt_test::PeerProcess> ui;
};

TEST_F(KeysSessions, KeysReachTheInterfaceAsHookKeys) {
    // the hands-free device is looked up by its name among the manager's devices
    audio.devices.push_back({KeysSession::HANDSFREE, AUDIO_DEVICE_HANDSFREE, 0});
    Play([&] {
        Serve();
        auto pad = KeyPad(nullptr);
        // no call: the key goes on to the interface
        Send(*pad, R"({"mt":"Key","code":"speaker"})");
        EXPECT_EQ(NextKey(), R"({"mt":"HookKeyReceived","device":"Handsfree | Handsfree","key":"OFFHOOK"})");
        Send(*pad, R"({"mt":"Key","code":"5"})");
        EXPECT_EQ(NextKey(), R"({"mt":"HookKeyReceived","device":"Handsfree | Handsfree","key":"5"})");
        // what is no key is passed over, and the session goes on receiving
        for (const char* text :
             {R"({"mt":"Key","code":"55"})", R"({"mt":"Key"})", R"({"code":"5"})", R"({"mt":"Press","code":"5"})",
              R"(["Key","5"])", "not json", R"({"mt":"Key",)", R"({"mt":"Key","code":5})"})
            Send(*pad, text);
        Send(*pad, R"({"mt":"Key","code":"backspace"})");
        EXPECT_EQ(NextKey(), R"({"mt":"HookKeyReceived","device":"Handsfree | Handsfree","key":"BACKSPACE"})");
        Send(*pad, R"({"mt":"Key","code":"rkey"})");
        EXPECT_EQ(NextKey(), R"({"mt":"HookKeyReceived","device":"Handsfree | Handsfree","key":"RKEY"})");
        Send(*pad, R"({"mt":"Key","code":"redial"})");
        EXPECT_EQ(NextKey(), R"({"mt":"HookKeyReceived","device":"Handsfree | Handsfree","key":"REDIAL"})");
        Send(*pad, R"({"mt":"Key","code":"#"})");
        EXPECT_EQ(NextKey(), R"({"mt":"HookKeyReceived","device":"Handsfree | Handsfree","key":"#"})");
        // the key pad closes: its session goes
        Send(*pad, "");
        EXPECT_EQ(pad->WaitFor("CLOSED"), "CLOSED 1000");
        ui->Write("\n");
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
        ASSERT_TRUE(Await([&] { return signaling->SessionCount() == 0; }));
    });
}

TEST_F(KeysSessions, AForeignOriginIsClosedTheWebserversOwnAndNoneAreServed) {
    Play([&] {
        Serve();
        const std::string own = "http://127.0.0.1:" + std::to_string(web.httpPort);
        const std::string ownByName = "http://localhost:" + std::to_string(web.httpPort);
        const std::string otherPort =
            "http://127.0.0.1:" + std::to_string(web.httpPort == 65535 ? 1 : web.httpPort + 1);
        for (const std::string& origin : {std::string("http://evil.example.test"), otherPort,
                                          "https://127.0.0.1:" + std::to_string(web.httpPort), std::string("null")}) {
            SCOPED_TRACE(origin);
            auto pad = KeyPad(origin.c_str());
            // closed at once, before anything it sends is read
            EXPECT_EQ(pad->WaitFor("CLOSED"), "CLOSED 1000");
        }
        // a foreign page's key never reached the calls: the next key the interface sees is ours
        for (const char* origin : {own.c_str(), ownByName.c_str(), static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(origin ? origin : "no Origin");
            auto pad = KeyPad(origin);
            Send(*pad, R"({"mt":"Key","code":"speaker"})");
            EXPECT_NE(NextKey().find(R"("key":"OFFHOOK")"), std::string::npos);
            Send(*pad, "");
            EXPECT_EQ(pad->WaitFor("CLOSED"), "CLOSED 1000");
        }
        ASSERT_TRUE(Await([&] { return signaling->KeysSessionCount() == 0; }));
        ui->Write("\n");
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
    });
}

TEST_F(KeysSessions, AProcessOfAnotherUserIsClosedOurOwnIsServed) {
    // The key pad has no password: a process of another local user may not work the calls.
    if (geteuid() != 0) GTEST_SKIP() << "skipped: another user needs root";
    kolt_test::TempRoot readable; // the key pad's script where that user can read it
    ASSERT_EQ(chmod(readable.path().c_str(), 0755), 0);
    const std::string script = readable.path() + "/keys_client.py";
    kolt_test::WriteFile(script, kolt_test::ReadFile(KEYS_CLIENT_SCRIPT));
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);
    Play([&] {
        Serve();
        kolt_test::PeerProcess foreign({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        "/usr/bin/python3", script, web.Ws("/keys")});
        EXPECT_EQ(foreign.WaitFor("OPEN"), "OPEN");
        Send(foreign, R"({"mt":"Key","code":"5"})");
        EXPECT_EQ(foreign.WaitFor("CLOSED"), "CLOSED 1000");
        // its key never reached the calls: the next key the interface sees is our own process's
        auto pad = KeyPad(nullptr);
        Send(*pad, R"({"mt":"Key","code":"speaker"})");
        EXPECT_NE(NextKey().find(R"("key":"OFFHOOK")"), std::string::npos);
        Send(*pad, "");
        EXPECT_EQ(pad->WaitFor("CLOSED"), "CLOSED 1000");
        ASSERT_TRUE(Await([&] { return signaling->KeysSessionCount() == 0; }));
        ui->Write("\n");
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
    });
}

TEST_F(KeysSessions, WithoutInterfaceKeysAreDropped) {
    Play([&] {
        Serve();
        ui->Write("\n");
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
        ASSERT_TRUE(Await([&] { return signaling->SessionCount() == 0; }));
        {
            auto pad = KeyPad(nullptr);
            Send(*pad, R"({"mt":"Key","code":"speaker"})");
            Send(*pad, R"({"mt":"Key","code":"5"})");
            // its close comes after its keys
            Send(*pad, "");
            EXPECT_EQ(pad->WaitFor("CLOSED"), "CLOSED 1000");
            ASSERT_TRUE(Await([&] { return signaling->KeysSessionCount() == 0; }));
        }
        // a new interface sees only what comes after it
        ui = LoggedInUi(web.Ws("/signaling"), SERVICE_PASSWORD);
        ASSERT_TRUE(Await([&] { return signaling->SessionCount() == 1; }));
        auto pad = KeyPad(nullptr);
        Send(*pad, R"({"mt":"Key","code":"7"})");
        std::string next = NextKey();
        EXPECT_NE(next.find(R"("key":"7")"), std::string::npos) << next;
        // keys are delivered without a device when the manager has no hands-free device
        EXPECT_EQ(next.find(KeysSession::HANDSFREE), std::string::npos) << next;
        // the signaling object stops with a key pad connected: its websocket closes with it
    });
}

} // namespace
