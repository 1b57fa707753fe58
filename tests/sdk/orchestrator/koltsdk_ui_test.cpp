// The service program under a temporary root as the desktop application meets it: TLS websocket
// clients on 127.0.0.1:41090, headsets plugged in through KOLT_SIMULATED_HEADSETS.

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/wss_peer.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kolt_test::WssPeer;
using settings_test::ReadFile;
using settings_test::WriteFile;

Poco::JSON::Object::Ptr Parse(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

std::string Compact(const Poco::JSON::Object::Ptr& object) {
    if (!object) return "(none)";
    std::ostringstream out;
    object->stringify(out);
    return out.str();
}

std::string Request(const std::string& cmd, const std::string& data = "{}") {
    return R"({"cmd":")" + cmd + R"(","data":)" + data + R"(,"timestamp":"1","type":"request","version":"2.0"})";
}

// The "EventType" of a notification, or "response <cmd>" for a response.
std::string Kind(const std::string& message) {
    auto object = Parse(message);
    if (object->getValue<std::string>("type") == "response") return "response " + object->getValue<std::string>("cmd");
    return object->getObject("data")->getValue<std::string>("EventType");
}

class KoltsdkUITest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        root.makeDataFolder();
        WriteFile(root.dataFile("config.dat"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                               "    <LogLevel>Debug</LogLevel>\n"
                                               "    <DefaultSPID>Zoom</DefaultSPID>\n</PaVikSFSDK>\n");
        service = std::make_unique<service_test::ServiceProcess>(std::vector<std::string>{});
        ASSERT_GT(service->pid(), 0);
        ASSERT_TRUE(service->WaitForOutput({"UI Listener started", "Notify available hs list to UI: 2\n"}))
            << service->output();
    }
    void TearDown() override { service.reset(); }

    std::unique_ptr<WssPeer> Connect() {
        auto peer = std::make_unique<WssPeer>(std::vector<std::string>{"--ca", root.dataFile("cert/local.crt")});
        EXPECT_EQ(peer->Event(), "OPEN");
        auto connected = peer->Receive();
        EXPECT_TRUE(connected && Kind(*connected) == "MSG_CC_WS_Connected") << peer->LastEvent();
        return peer;
    }

    // The data of the response to the request; the kinds of the notifications that came before it go
    // to notifications, or, without it, none may come.
    static Poco::JSON::Object::Ptr Ask(WssPeer& peer, const std::string& cmd, const std::string& data = "{}",
                                       std::vector<std::string>* notifications = nullptr) {
        peer.Send(Request(cmd, data));
        for (int i = 0; i < 5; ++i) {
            auto message = peer.Receive();
            if (!message) return nullptr;
            const std::string kind = Kind(*message);
            if (kind.compare(0, 9, "response ") == 0) {
                EXPECT_EQ(kind, "response " + cmd) << *message;
                return Parse(*message)->getObject("data");
            }
            if (!notifications) {
                ADD_FAILURE() << "before the answer to " << cmd << ": " << *message;
            } else {
                notifications->push_back(kind);
            }
        }
        return nullptr;
    }

    // Where namespaces can be had the service and its clients get a loopback of their own, so the fixed
    // port cannot meet another run on this machine; elsewhere the ctest lock keeps the port to one test.
    NetNs netns;
    settings_test::TempRoot root;
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS",
                                  "hs-1,Evolve 75,0x1395,0x00a0;hs-2,Engage 50,0x1395,0x0101"};
    std::unique_ptr<service_test::ServiceProcess> service;
};

TEST_F(KoltsdkUITest, HeadsetsAndCallControlSettingsThenAnOrderlyEnd) {
    auto peer = Connect();
    EXPECT_EQ(Compact(Ask(*peer, "getNamesOfConnectedHS")),
              R"({"ConnHeadsets":[{"DeviceInstance":"hs-1","DualSoftphoneSupport":"Yes","HSName":"Evolve 75"},)"
              R"({"DeviceInstance":"hs-2","DualSoftphoneSupport":"Yes","HSName":"Engage 50"}]})");

    EXPECT_EQ(Compact(Ask(*peer, "setCCSettings", R"({"DefaultSP":{"SPName":"None"}})")), R"({"DefaultSP":"SUCCESS"})");
    const std::string settings = ReadFile(root.dataFile("config.dat"));
    EXPECT_NE(settings.find("<DefaultSPID>None</DefaultSPID>"), std::string::npos) << settings;

    // The audio mode lives in memory only.
    EXPECT_EQ(Compact(Ask(*peer, "setCCSettings", R"({"AlwaysAudio":{"AlwaysAudio":"ON"}})")),
              R"({"AlwaysAudio":"SUCCESS"})");
    EXPECT_EQ(ReadFile(root.dataFile("config.dat")), settings);
    std::vector<std::string> notifications;
    EXPECT_EQ(Compact(Ask(*peer, "getCCSettings", "{}", &notifications)),
              R"({"AlwaysAudio":{"AlwaysAudio":"ON"},"DefaultSP":{"SPName":"None"}})");
    EXPECT_EQ(notifications, std::vector<std::string>{"MSG_CC_SETTINGS_CHANGED"});
    EXPECT_EQ(Compact(Ask(*peer, "getAppState")), R"({"AppState":"APP_STATE_IDLE"})");

    // With a client connected, SIGTERM stops the listener and the softphone list thread before the
    // process's statics go.
    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    int status = service->WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service->output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << service->output();
    EXPECT_EQ(service->output().find("terminate called"), std::string::npos) << service->output();
    EXPECT_NE(service->output().find("Stop UI Listener"), std::string::npos) << service->output();
}

TEST_F(KoltsdkUITest, OnlyAChangedSettingsDocumentIsAnnounced) {
    auto asking = Connect();
    auto watching = Connect();
    // The asking client hears the announcement too, before its answer.
    std::vector<std::string> notifications;
    ASSERT_TRUE(Ask(*asking, "getCCSettings", "{}", &notifications));
    ASSERT_TRUE(Ask(*asking, "getCCSettings", "{}", &notifications));
    EXPECT_EQ(notifications, std::vector<std::string>{"MSG_CC_SETTINGS_CHANGED"});
    auto first = watching->Receive();
    ASSERT_TRUE(first) << watching->LastEvent();
    EXPECT_EQ(Kind(*first), "MSG_CC_SETTINGS_CHANGED");
    // No second announcement came before this answer.
    ASSERT_TRUE(Ask(*watching, "getAppVersion"));

    ASSERT_TRUE(Ask(*asking, "setCCSettings", R"({"AlwaysAudio":{"AlwaysAudio":"ON"}})"));
    ASSERT_TRUE(Ask(*asking, "getCCSettings", "{}", &notifications));
    auto second = watching->Receive();
    ASSERT_TRUE(second) << watching->LastEvent();
    EXPECT_EQ(Kind(*second), "MSG_CC_SETTINGS_CHANGED");
    EXPECT_NE(second->find(R"("AlwaysAudio":"ON")"), std::string::npos) << *second;
}

TEST_F(KoltsdkUITest, DeviceUpdates) {
    auto peer = Connect();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"IsKBLDeviceUpgrade":"True"})", R"({"IsKBLDeviceUpgrade":"FAILURE"})"},
        {R"({"IsKBLDeviceUpgrade":true})", R"({"IsKBLDeviceUpgrade":"SUCCESS"})"},
        {R"({"HSUpgrade":[{"DeviceInstanceID":"hs-2","IsHSUpgrade":"true"},)"
         R"({"DeviceInstanceID":"hs-1","IsHSUpgrade":"false"},{"DeviceInstanceID":"hs-2","IsHSUpgrade":"false"}]})",
         R"({"HSUpgrade":[{"DeviceInstanceID":"hs-1","IsHSUpgrade":"SUCCESS"},)"
         R"({"DeviceInstanceID":"hs-2","IsHSUpgrade":"SUCCESS"}]})"},
        {R"({"HSUpgrade":[{"DeviceInstanceID":"hs-1","IsHSUpgrade":"true"}],"IsKBLRingtoneUpgrade":"false"})",
         R"({"IsKBLRingtoneUpgrade":"SUCCESS"})"},
        {R"({"Unknown":"true"})", "{}"},
    };
    for (const auto& [request, reply] : cases) {
        EXPECT_EQ(Compact(Ask(*peer, "setDeviceUpdates", request)), reply) << request;
    }
}

// The service's root on a file system with no byte left (a full disk): a default softphone that cannot
// be saved is answered FAILURE and taken nowhere, neither in memory nor announced nor in the file.
class KoltsdkUIFullDiskTest : public KoltsdkUITest {
protected:
    void SetUp() override {
        disk = std::make_unique<SmallTmpfs>(root.root(), 4 << 20);
        if (!disk->Ok()) GTEST_SKIP() << "skipped: " << disk->Why();
        std::filesystem::create_directories(root.dataFolder());
        KoltsdkUITest::SetUp();
    }

    std::unique_ptr<SmallTmpfs> disk;
};

TEST_F(KoltsdkUIFullDiskTest, AnUnsavedDefaultSoftphoneIsKeptNowhere) {
    auto peer = Connect();
    const std::string settings = ReadFile(root.dataFile("config.dat"));
    ASSERT_NE(settings.find("<DefaultSPID>Zoom</DefaultSPID>"), std::string::npos) << settings;
    // The first document asked for is announced; from then on only a changed one is.
    const std::string before = R"({"AlwaysAudio":{"AlwaysAudio":"OFF"},"DefaultSP":{"SPName":"Zoom"}})";
    std::vector<std::string> notifications;
    ASSERT_EQ(Compact(Ask(*peer, "getCCSettings", "{}", &notifications)), before);
    ASSERT_TRUE(disk->Fill());

    // No announcement comes before the answer, nor after it.
    EXPECT_EQ(Compact(Ask(*peer, "setCCSettings", R"({"DefaultSP":{"SPName":"None"}})")), R"({"DefaultSP":"FAILURE"})");
    notifications.clear();
    EXPECT_EQ(Compact(Ask(*peer, "getCCSettings", "{}", &notifications)), before);
    EXPECT_EQ(notifications, std::vector<std::string>{});
    EXPECT_EQ(ReadFile(root.dataFile("config.dat")), settings);

    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    int status = service->WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service->output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << service->output();
}

} // namespace
