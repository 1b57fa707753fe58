// The UI websocket end to end: a real TLS websocket client against the bridge on 127.0.0.1:41090.

#include "tests/sdk/uibridge/bridge_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "sdk/common/appdefs.h"
#include "sdk/base/path_provider.h"
#include "sdk/uibridge/ui_connection_handler.h"
#include "sdk/uibridge/websocket_server.h"

namespace {

using namespace uibridge_test;
using kolt_sdk::logmanager::LOG_ERROR;

TEST_F(BridgeTest, FirstMessageIsTheConnectionNotification) {
    Start();
    WssPeer peer({"--ca", CertificatePath()});
    ASSERT_EQ(peer.Event(), "OPEN");
    auto first = peer.Receive();
    ASSERT_TRUE(first.has_value()) << peer.LastEvent();
    EXPECT_TRUE(std::regex_match(*first, std::regex(R"(\{"cmd":"SDKEvent","data":\{"EventType":"MSG_CC_WS_Connected",)"
                                                    R"("ReturnCode":0\},"timestamp":"[0-9]+","type":"notification",)"
                                                    R"("version":"2\.0"\})")))
        << *first;
}

TEST_F(BridgeTest, TlsMaterialIsMadeForThisInstallOnly) {
    Start();
    struct stat folder {};
    struct stat key {};
    ASSERT_EQ(::stat((DataFolder() + "cert").c_str(), &folder), 0);
    ASSERT_EQ(::stat((DataFolder() + "cert/local.key").c_str(), &key), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    // The peer verifies the certificate for 127.0.0.1 against the file the service made.
    auto peer = Connect();
    EXPECT_EQ(peer->LastEvent().compare(0, 4, "MSG "), 0);
}

TEST_F(BridgeTest, OnlyTls12IsSpoken) {
    Start();
    WssPeer tls13({"--ca", CertificatePath(), "--tls", "1.3"});
    EXPECT_EQ(tls13.Event().compare(0, 5, "FAIL "), 0);
    auto tls12 = Connect({"--tls", "1.2"});
    EXPECT_EQ(tls12->LastEvent().compare(0, 4, "MSG "), 0);
}

TEST_F(BridgeTest, HttpsWithoutUpgradeGets500) {
    Start();
    WssPeer peer({"--ca", CertificatePath(), "--http"});
    EXPECT_EQ(peer.Event(), "HTTP HTTP/1.1 500 Internal Server Error");
}

TEST_F(BridgeTest, PortTakenFailsWithTheSystemsText) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(41090);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    factory->RegisterUIInterface(fake);
    nativeUI = factory->GetUINativeUIInstance();
    std::string error;
    EXPECT_FALSE(nativeUI->StartUIListener(error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_EQ(log->CountPrefix("websocket Exception: ", LOG_ERROR), 1) << log->Dump();
    EXPECT_EQ(log->CountPrefix("Error in starting service: ", LOG_ERROR), 1) << log->Dump();

    // Once the port is free a later start listens.
    ::close(fd);
    error.clear();
    EXPECT_TRUE(nativeUI->StartUIListener(error)) << error;
    auto peer = Connect();
    EXPECT_EQ(peer->LastEvent().compare(0, 4, "MSG "), 0);
}

TEST_F(BridgeTest, RegisteringTwiceKeepsOneListener) {
    Start();
    auto server = factory->GetWebSocketInstance();
    auto connections = factory->GetUIConnectionHandlerInstance();
    auto second = std::make_shared<FakeUIInterface>();
    factory->RegisterUIInterface(second);
    EXPECT_EQ(factory->GetWebSocketInstance(), server);
    EXPECT_EQ(factory->GetUIConnectionHandlerInstance(), connections);
    EXPECT_EQ(factory->GetUINativeUIInstance(), nativeUI);
    EXPECT_EQ(factory->GetUIInterfaceInstance(), second);
    std::string error = "unchanged";
    EXPECT_TRUE(nativeUI->StartUIListener(error));
    EXPECT_EQ(error, "unchanged");

    // Clients connecting now are served by the second interface.
    auto peer = Connect();
    peer->Send(Request("getNamesOfConnectedHS"));
    auto reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*reply, "getNamesOfConnectedHS", R"({"ConnHeadsets":[]})")) << *reply;
    EXPECT_EQ(second->Calls().size(), 1u);
    EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(BridgeTest, ValidationErrorsAreAnsweredAndTheConnectionStays) {
    Start();
    auto peer = Connect();
    struct Case {
        std::string request;
        std::string error;
        std::string cmd;
    };
    const std::string unsupported = "This API version is not supported, Please use correct API version";
    const std::string format = "Invalid API version number, please check format of API version number";
    const std::vector<Case> cases = {
        {R"({"data":{},"timestamp":"1","type":"request","version":"2.0"})",
         "Mandatory JSON Fields: cmd or data or version or timestamp or type field is missed", ""},
        {R"({"cmd":"getAppVersion","data":{},"timestamp":"1","type":"request","version":"2.1000"})", unsupported,
         "getAppVersion"},
        {R"({"cmd":"GetAppVersion","data":{},"timestamp":"1","type":"request","version":"2.0"})",
         "Invalid Command Received: GetAppVersion", "GetAppVersion"},
        {R"({"cmd":"getAppVersion","data":{},"timestamp":"1","type":"notification","version":"2.0"})",
         "Invalid Type Received: notification", "getAppVersion"},
        {R"({"cmd":"nothing","data":{},"timestamp":"1","type":"request","version":"2."})", format, "nothing"},
        {R"({"cmd":"getAppVersion","data":null,"timestamp":"1","type":"request","version":"2.0"})",
         "Mandatory JSON Fields: cmd or data or version or timestamp or type field is missed", "getAppVersion"},
    };
    for (const auto& c : cases) {
        peer->Send(c.request);
        auto reply = peer->Receive();
        ASSERT_TRUE(reply.has_value()) << c.request << " " << peer->LastEvent();
        EXPECT_TRUE(IsResponse(*reply, c.cmd, R"({"error":")" + c.error + "\"}")) << c.request << "\n" << *reply;
    }
}

TEST_F(BridgeTest, NullAndNonObjectsGetNoReplyAndTheNextRequestIsAnswered) {
    Start();
    auto peer = Connect();
    for (const char* text : {"null", "[1]", "\"text\"", "not json", "{\"cmd\":"}) {
        peer->Send(text);
    }
    peer->Send(Request("getNamesOfConnectedHS"));
    auto reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*reply, "getNamesOfConnectedHS", R"({"ConnHeadsets":[]})")) << *reply;
}

TEST_F(BridgeTest, HeadsetsAreListedWithYesAndNo) {
    fake->Configure([](auto& answers) {
        answers.headsets = {{"Evolve 75", "VID_1395&PID_00a0", "hs-1", true},
                            {"Engage", "VID_1395&PID_0001", "hs-2", false}};
    });
    Start();
    auto peer = Connect();
    peer->Send(Request("getNamesOfConnectedHS"));
    auto reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(
        IsResponse(*reply, "getNamesOfConnectedHS",
                   R"({"ConnHeadsets":[{"DeviceInstance":"hs-1","DualSoftphoneSupport":"Yes","HSName":"Evolve 75"},)"
                   R"({"DeviceInstance":"hs-2","DualSoftphoneSupport":"No","HSName":"Engage"}]})"))
        << *reply;
}

TEST_F(BridgeTest, AppVersionIsReadFromTheServiceBundle) {
    std::string plist = kolt_sdk::common_utils::CPathProvider::Resolve(kolt_sdk::appdefs::SDK_PLIST_FILE_PATH);
    std::filesystem::create_directories(std::filesystem::path(plist).parent_path());
    std::ofstream(plist) << "<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key><string>KOLTSDK</string>"
                            "<key>CFBundleShortVersionString</key><string>12.4.1</string></dict></plist>";
    Start();
    auto peer = Connect();
    peer->Send(Request("getAppVersion", "\"\""));
    auto reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*reply, "getAppVersion", R"({"version":"12.4.1"})")) << *reply;
}

TEST_F(BridgeTest, QueriesOfTheOrchestrator) {
    const std::string settings = R"({"DefaultSP":{"SPName":"Zoom"},"AlwaysAudio":{"AlwaysAudio":"ON"}})";
    auto available = std::make_shared<kolt_sdk::sfclassdefs::CSoftphoneInfo>();
    available->name = "Zoom";
    available->version = "5.1";
    available->vendor = "Zoom";
    available->available = true;
    auto gone = std::make_shared<kolt_sdk::sfclassdefs::CSoftphoneInfo>();
    gone->name = "Teams";
    auto nameless = std::make_shared<kolt_sdk::sfclassdefs::CSoftphoneInfo>();
    nameless->available = true;
    fake->Configure([&](auto& answers) {
        answers.presence = "Be right back";
        answers.presenceDevice = "hs-1";
        answers.appState = R"({"AppState":"APP_STATE_IN_CALL"})";
        answers.ccSettings = settings;
        answers.softphones = {available, gone, nameless};
    });
    Start();
    auto peer = Connect();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"getDefaultSPPresence", R"({"DeviceInstanceID":"hs-1","SFStatus":"SOFTPHONE_AWAY"})"},
        {"getAppState", R"({"AppState":"APP_STATE_IN_CALL"})"},
        {"getCCSettings", R"({"AlwaysAudio":{"AlwaysAudio":"ON"},"DefaultSP":{"SPName":"Zoom"}})"},
        {"getAvailableSPDetails", R"({"ConnSP":[{"SPName":"Zoom","SPVendor":"Zoom","SPVersion":"5.1"}]})"},
    };
    for (const auto& [cmd, data] : cases) {
        peer->Send(Request(cmd));
        auto reply = peer->Receive();
        ASSERT_TRUE(reply.has_value()) << cmd << " " << peer->LastEvent();
        EXPECT_TRUE(IsResponse(*reply, cmd, data)) << *reply;
    }
    auto calls = fake->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetCCSettings " + settings), calls.end());

    // No softphone that can be used: an empty list.
    fake->Configure([&](auto& answers) { answers.softphones = {gone}; });
    peer->Send(Request("getAvailableSPDetails"));
    auto none = peer->Receive();
    ASSERT_TRUE(none.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*none, "getAvailableSPDetails", R"({"ConnSP":[]})")) << *none;

    // Nothing known: empty answers, not errors.
    fake->Configure([](auto& answers) { answers = {}; });
    for (const auto& [cmd, data] : std::vector<std::pair<std::string, std::string>>{
             {"getDefaultSPPresence", R"({"DeviceInstanceID":"","SFStatus":"Available"})"},
             {"getAppState", "{}"},
             {"getCCSettings", "{}"},
             {"getAvailableSPDetails", "{}"}}) {
        peer->Send(Request(cmd));
        auto reply = peer->Receive();
        ASSERT_TRUE(reply.has_value()) << cmd << " " << peer->LastEvent();
        EXPECT_TRUE(IsResponse(*reply, cmd, data)) << *reply;
    }
}

TEST_F(BridgeTest, AnErrorInTheOrchestratorIsAnsweredAndServingGoesOn) {
    fake->Configure([](auto& answers) { answers.throwFromHeadsets = true; });
    Start();
    auto peer = Connect();
    peer->Send(Request("getNamesOfConnectedHS"));
    auto reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*reply, "getNamesOfConnectedHS",
                           R"({"error":"Exception in getNamesOfConnectedHS :headsets unavailable"})"))
        << *reply;
    fake->Configure([](auto& answers) { answers.throwFromHeadsets = false; });
    peer->Send(Request("getNamesOfConnectedHS"));
    reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*reply, "getNamesOfConnectedHS", R"({"ConnHeadsets":[]})")) << *reply;
}

TEST_F(BridgeTest, WithoutAnInterfaceOnlyTheVersionIsServed) {
    Start(nullptr);
    auto peer = Connect();
    peer->Send(Request("getAppState"));
    auto reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*reply, "getAppState", R"({"error":"UI Listerner pointer is null"})")) << *reply;
    // Registering later does not reach handlers made before.
    factory->RegisterUIInterface(fake);
    peer->Send(Request("getAppState"));
    reply = peer->Receive();
    ASSERT_TRUE(reply.has_value()) << peer->LastEvent();
    EXPECT_TRUE(IsResponse(*reply, "getAppState", R"({"error":"UI Listerner pointer is null"})")) << *reply;
}

TEST_F(BridgeTest, ABrowserOriginIsRefusedAndAListedOneAccepted) {
    Start();
    WssPeer browser({"--ca", CertificatePath(), "--origin", "https://example.com"});
    std::string refused = browser.Event();
    EXPECT_NE(refused.find("403"), std::string::npos) << refused;

    kolt_sdk::uibridge::UiAccessPolicy policy = kolt_sdk::uibridge::UiAccessPolicy::Default();
    policy.allowedOrigins.insert("https://vexadesk.local");
    factory->GetWebSocketInstance()->SetAccessPolicy(policy);
    auto listed = Connect({"--origin", "https://vexadesk.local"});
    EXPECT_EQ(listed->LastEvent().compare(0, 4, "MSG "), 0);
}

TEST_F(BridgeTest, APeerOfAnotherUserIsRefusedBeforeTls) {
    Start();
    kolt_sdk::uibridge::UiAccessPolicy policy;
    policy.allowedUsers.insert(::geteuid() + 4242);
    factory->GetWebSocketInstance()->SetAccessPolicy(policy);
    WssPeer refused({"--ca", CertificatePath()});
    EXPECT_EQ(refused.Event().compare(0, 5, "FAIL "), 0);
    EXPECT_EQ(log->CountPrefix("Refused peer of user " + std::to_string(::geteuid())), 1) << log->Dump();

    factory->GetWebSocketInstance()->SetAccessPolicy(kolt_sdk::uibridge::UiAccessPolicy::Default());
    auto accepted = Connect();
    EXPECT_EQ(accepted->LastEvent().compare(0, 4, "MSG "), 0);
}

// With the rights to be someone else, the real thing: a process of user nobody.
TEST_F(BridgeTest, AProcessOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    Start();
    std::string ca = root.path() + "/ca.crt";
    std::filesystem::copy_file(CertificatePath(), ca);
    ::chmod(root.path().c_str(), 0755);
    ::chmod(ca.c_str(), 0644);
    WssPeer other({"--ca", ca, "--uid", "65534"});
    EXPECT_EQ(other.Event().compare(0, 5, "FAIL "), 0);
    EXPECT_EQ(log->CountPrefix("Refused peer of user 65534"), 1) << log->Dump();
}

TEST_F(BridgeTest, EarlyMessagesWaitForTheClientsHandler) {
    Start();
    // Hold the executor, so the connection's handler cannot be made yet.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    kolt_sdk::common_utils::CKOLTTaskExecutor::AddTask([released] { released.wait(); });
    WssPeer peer({"--ca", CertificatePath()});
    ASSERT_EQ(peer.Event(), "OPEN");
    peer.Send(Request("getNamesOfConnectedHS"));
    peer.Send(Request("getAppVersion"));
    // The server reads them once its open callback has stopped waiting (3 s), before the handler exists.
    auto none = peer.Receive(std::chrono::milliseconds(3500));
    EXPECT_FALSE(none.has_value());
    release->set_value();
    auto connected = peer.Receive();
    ASSERT_TRUE(connected.has_value()) << peer.LastEvent();
    EXPECT_NE(connected->find("MSG_CC_WS_Connected"), std::string::npos) << *connected;
    auto first = peer.Receive();
    auto second = peer.Receive();
    ASSERT_TRUE(first && second) << peer.LastEvent();
    EXPECT_TRUE(IsResponse(*first, "getNamesOfConnectedHS", R"({"ConnHeadsets":[]})")) << *first;
    EXPECT_NE(second->find("\"cmd\":\"getAppVersion\""), std::string::npos) << *second;
}

TEST_F(BridgeTest, StopListeningClosesClientsAndReturns) {
    Start();
    auto peer = Connect();
    auto started = std::chrono::steady_clock::now();
    nativeUI->StopUIListener();
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(kolt_sdk::uibridge::CWebSocketServer::kStopGraceMs + 2000));
    EXPECT_FALSE(peer->Receive().has_value());
    EXPECT_EQ(peer->LastEvent(), "CLOSED 1001");
    EXPECT_EQ(factory->GetWebSocketInstance()->GetServerObject(), nullptr);

    // And it listens again.
    std::string error;
    EXPECT_TRUE(nativeUI->StartUIListener(error)) << error << log->Dump();
    auto again = Connect();
    EXPECT_EQ(again->LastEvent().compare(0, 4, "MSG "), 0);
}

TEST_F(BridgeTest, ClosedClientsAreDropped) {
    Start();
    auto connections =
        std::dynamic_pointer_cast<kolt_sdk::uibridge::CUIConnectionHandler>(factory->GetUIConnectionHandlerInstance());
    ASSERT_NE(connections, nullptr);
    {
        auto first = Connect();
        auto second = Connect();
        EXPECT_EQ(connections->GetClientCount(), 2u);
        EXPECT_EQ(first->Close(), "CLOSED 1000");
        EXPECT_EQ(second->Close(), "CLOSED 1000");
    }
    // The close tasks run on the executor after the server saw the closes.
    for (int i = 0; i < 1000 && connections->GetClientCount() != 0; ++i) {
        // The server ends a connection once its TLS shutdown is over (the library waits up to 5 s for the
        // peer's close_notify), then queues the close task.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DrainExecutor();
    }
    EXPECT_EQ(connections->GetClientCount(), 0u) << log->Dump();
    auto later = Connect();
    EXPECT_EQ(connections->GetClientCount(), 1u);
}

} // namespace
