// Websocket softphones against the listener on its fixed loopback ports: connection lifecycle, the
// request protocol and its acknowledgements, headset pushes, and the stop.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sdk/browsercalllistener/wbcc_manager.h"
#include "sdk/common/task_executor.h"
#include "tests/sdk/browsercalllistener/raw_ws_peer.h"
#include "tests/sdk/browsercalllistener/ws_test_support.h"
#include "tests/support/keeping_log.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

namespace {

using BrowserCallListener::CWBCCManager;
using kolt_sdk::common_utils::CKOLTTaskExecutor;
using ws_test::PlainPhone;
using ws_test::SecurePhone;

constexpr int kWS = 41087;
using ws_test::kWS2;
constexpr int kWSS = 41088;

const std::string kConnected = R"({"Event":"SocketConnected","EventType":"Notification","ReturnCode":0})";
const std::string kListenerClosed =
    R"({"Event":"ListenerClosed","EventType":"Notification","Reason":"Shutting down core"})";
const std::string kEstablish = R"({"Event":"EstablishConnection","EventType":"Request","ProtocolVersion":"2.0",)"
                               R"("SPName":"Softphone::Web","OffHookSupport":"Yes","RedialSupport":"Yes",)"
                               R"("MuteSupport":"Yes","DNDOption":"Yes"})";
const std::string kLogin = R"({"Event":"SPLoggedIn","EventType":"Request"})";

int ReturnCode(const std::string& ack) {
    auto value = nlohmann::json::parse(ack, nullptr, false);
    if (!value.is_object() || !value.contains("ReturnCode")) return -100;
    return value["ReturnCode"].get<int>();
}

std::string Request(const std::string& event, const std::string& more = "") {
    return R"({"Event":")" + event + R"(","EventType":"Request")" + (more.empty() ? "" : "," + more) + "}";
}

class WebSocketListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        CKOLTTaskExecutor::DestroyExecutorInstance();
        CKOLTTaskExecutor::CreateExecutorInstance(executor);
        manager = std::make_unique<CWBCCManager>(log, &factory, 1, 2, 3, 4);
        manager->StartServices();
    }
    void TearDown() override {
        if (manager) manager->StopServices();
        manager.reset();
        CKOLTTaskExecutor::DestroyExecutorInstance();
    }
    // A plain softphone that has received its "SocketConnected".
    std::unique_ptr<PlainPhone> Connect(int port = kWS) {
        auto phone = std::make_unique<PlainPhone>(port);
        EXPECT_TRUE(phone->WaitOpen());
        EXPECT_EQ(phone->Next().payload, kConnected);
        return phone;
    }
    // Its adapter, once made.
    std::shared_ptr<ws_test::PlainSF> LastPlain() {
        for (size_t i = 0;; ++i) {
            if (!factory.Plain(i + 1)) return factory.Plain(i);
        }
    }

    kolt_test::TempRoot root;
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    std::shared_ptr<ws_test::ThreadExecutor> executor = std::make_shared<ws_test::ThreadExecutor>();
    ws_test::WSFactory factory{log};
    std::unique_ptr<CWBCCManager> manager;
};

int NumberAfter(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 ? std::stoi(text.substr(prefix.size())) : -1;
}

TEST_F(WebSocketListenerTest, ConnectionsAreNamedPerServerKindAndGreeted) {
    auto first = Connect(kWS);
    auto second = Connect(kWS2);
    SecurePhone secure(kWSS);
    ASSERT_TRUE(secure.WaitOpen());
    EXPECT_EQ(secure.Next().payload, kConnected);

    auto events = factory.Events();
    ASSERT_EQ(events.size(), 3u);
    const int a = NumberAfter(events[0], "open ws WSS SoftPhone ");
    EXPECT_GE(a, 1);
    EXPECT_EQ(events[1], "open ws WSS SoftPhone " + std::to_string(a + 1) + " true");
    EXPECT_GE(NumberAfter(events[2], "open wss WSS SoftPhone "), 1);

    // Unnamed softphones count per server kind.
    const std::string unnamed = R"({"Event":"EstablishConnection","EventType":"Request","ProtocolVersion":"2.0"})";
    EXPECT_EQ(ReturnCode(first->Ask(unnamed)), 0);
    EXPECT_EQ(ReturnCode(second->Ask(unnamed)), 0);
    EXPECT_EQ(ReturnCode(secure.Ask(unnamed)), 0);
    const int u = NumberAfter(factory.Plain(0)->GetSoftphoneID(), "Unnamed WS Softphone ");
    EXPECT_GE(u, 1);
    EXPECT_EQ(factory.Plain(1)->GetSoftphoneID(), "Unnamed WS Softphone " + std::to_string(u + 1));
    EXPECT_GE(NumberAfter(factory.Secure(0)->GetSoftphoneID(), "Unnamed WS Softphone "), 1);
}

TEST_F(WebSocketListenerTest, ProtocolVersions) {
    const std::pair<const char*, int> cases[] = {{"1.0", 0}, {"2.0", 0}, {"2.0 ", 17}, {"", 17}, {"3.0", 17}};
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version);
        auto phone = Connect();
        const std::string ack =
            phone->Ask(Request("EstablishConnection", std::string(R"("ProtocolVersion":")") + version + "\""));
        EXPECT_EQ(ReturnCode(ack), expected) << ack;
        EXPECT_EQ(LastPlain()->GetProtocolVersion(), expected == 0 ? version : "1.0");
    }
}

TEST_F(WebSocketListenerTest, ConnectionAndLoginStates) {
    auto phone = Connect();
    auto sf = LastPlain();
    const std::pair<std::string, int> steps[] = {
        {kLogin, 3},
        {Request("SPLoggedOut"), 3},
        {Request("TerminateConnection"), 3},
        {Request("CallHold", R"("CallID":"1")"), 5},
        {Request("DNDIncomingCallAccepted", R"("CallID":"1")"), 15},
        {Request("CallEnded", R"("CallID":"1")"), 0},
        {kEstablish, 0},
        {kEstablish, 4},
        {Request("SPLoggedOut"), 5},
        {kLogin, 0},
        {kLogin, 4},
        {kEstablish, 4},
        {Request("IncomingCall", R"("CallID":"")"), 11},
        {Request("IncomingCall", R"("CallID":"c1")"), 0},
        {Request("MuteHeadset"), 0},
        {Request("SPLoggedOut"), 0},
        {Request("TerminateConnection"), 0},
        {kLogin, 3},
    };
    for (const auto& [message, expected] : steps) {
        SCOPED_TRACE(message);
        EXPECT_EQ(ReturnCode(phone->Ask(message)), expected);
    }
    EXPECT_EQ(sf->GetSoftphoneID(), "Web");
    auto calls = sf->Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], (ws_test::OwnerCall{"CallEnded", {"1"}}));
    EXPECT_EQ(calls[1], (ws_test::OwnerCall{"WSSoftPhoneRegister", {"Web", "", "true", "true", "true"}}));
    EXPECT_EQ(sf->Count("CallCreated"), 1);
    EXPECT_EQ(sf->Count("CallMuted"), 1);
    EXPECT_EQ(sf->Count("WSSoftPhoneUnRegister"), 1);
}

TEST_F(WebSocketListenerTest, AcknowledgementsAndTheirAbsence) {
    auto phone = Connect();
    auto sf = LastPlain();
    ASSERT_EQ(ReturnCode(phone->Ask(kEstablish)), 0);
    ASSERT_EQ(ReturnCode(phone->Ask(kLogin)), 0);
    // A notification from the softphone is handled without an answer; so is an array, which only the
    // second reader takes. The next answer is then the one to the next request.
    phone->Send(R"({"Event":"CallHold","EventType":"Notification","CallID":"n1"})");
    phone->Send(R"([{"Event":"SPLoggedOut","EventType":"Request"}])");
    phone->Send("not json at all");
    EXPECT_EQ(phone->Ask(Request("Dance")), R"({"Event":"Dance","EventType":"Acknowledgement","ReturnCode":11})");
    EXPECT_EQ(sf->Count("CallHeld"), 1);
    EXPECT_TRUE(sf->IsSoftphoneLoggedIn());
    // Comments are the second reader's: the message is handled once, and acknowledged without headset
    // status.
    EXPECT_EQ(phone->Ask(R"({"Event":"CallHold", /* why */ "EventType":"Request","CallID":"c2","HSSTATUS":1})"),
              R"({"CallID":"c2","Event":"CallHold","EventType":"Acknowledgement","ReturnCode":0})");
    EXPECT_EQ(phone->Ask(Request("SystemInformation")),
              R"({"Event":"SystemInformation","EventType":"Acknowledgement","FileVersion":"1.2.3.4",)"
              R"("ProductName":"KOLTSDK","ProductVersion":"1.2.3","ReturnCode":0})");
    sf->results["GetSystemInformation"] = 16;
    EXPECT_EQ(ReturnCode(phone->Ask(Request("SystemInformation"))), 1);
    EXPECT_EQ(phone->Ask(Request("ActiveDeviceChanged", R"("HSSTATUS":2,"HeadsetPath":"p")")),
              R"({"Event":"ActiveDeviceChanged","EventType":"Acknowledgement","HSSTATUS":2,"HeadsetPath":"p",)"
              R"("ReturnCode":0})");
}

TEST_F(WebSocketListenerTest, UnhandledEventNumbersGiveInvalidMessage) {
    ws_test::PlainSF sf(nullptr, {}, "x", log);
    for (auto event : {WBCC::MUTE_STATUS, WBCC::RESERVED_24, WBCC::WBCC_NO_EVENT}) {
        kolt_sdk::wsadapter::WebSFMessage record(nlohmann::json::object());
        record.LoadFromJson(event, nlohmann::json::object());
        std::string error;
        EXPECT_EQ(sf.HandleMessage(&record, error), 11) << event;
    }
}

TEST_F(WebSocketListenerTest, OffHookAndRedialResponses) {
    auto phone = Connect();
    auto sf = LastPlain();
    ASSERT_EQ(ReturnCode(phone->Ask(kEstablish)), 0);
    // A redial answer with nothing pending.
    EXPECT_EQ(ReturnCode(phone->Ask(Request("RedialLastUser", R"("ReturnCode":0)"))), 5);
    ASSERT_EQ(ReturnCode(phone->Ask(kLogin)), 0);

    ASSERT_TRUE(sf->SendOffHookMessage(++sf->GetResponseID(), "hs1"));
    const int id = static_cast<int>(sf->GetResponseID().load());
    EXPECT_EQ(phone->Next().payload,
              R"({"Event":"OffHook","EventType":"Request","HeadsetPath":"hs1","IDForResponse":)" + std::to_string(id) +
                  "}");
    EXPECT_EQ(ReturnCode(phone->Ask(Request("OffHook", "\"IDForResponse\":" + std::to_string(id + 1)))), 11);
    EXPECT_EQ(ReturnCode(phone->Ask(Request("OffHook", "\"ReturnCode\":3,\"IDForResponse\":" + std::to_string(id)))),
              0);
    EXPECT_EQ(sf->Count("OffHookResponse"), 1);

    ASSERT_TRUE(sf->SendRedialMessage(++sf->GetResponseID(), "hs1"));
    phone->Next();
    sf->results["CallFailed"] = 7;
    EXPECT_EQ(ReturnCode(phone->Ask(Request("RedialLastUser", R"("ReturnCode":2)"))), 7);
    EXPECT_TRUE(sf->IsRedialPending());
    auto calls = sf->Calls();
    EXPECT_EQ(calls.back(), (ws_test::OwnerCall{"CallFailed", {""}}));
    EXPECT_EQ(ReturnCode(phone->Ask(Request("RedialLastUser", R"("ReturnCode":0,"CallPlacedTo":"555")"))), 0);
    EXPECT_FALSE(sf->IsRedialPending());
    EXPECT_EQ(sf->GetCallPlacedTo(), "555");
    EXPECT_EQ(sf->Calls().back(),
              (ws_test::OwnerCall{"RedialLastUserResponse", {std::to_string(sf->GetResponseID().load()), "555"}}));
}

TEST_F(WebSocketListenerTest, AThrowingBridgeCallIsReportedOnceAndTheServerServesOn) {
    auto phone = Connect();
    auto sf = LastPlain();
    ASSERT_EQ(ReturnCode(phone->Ask(kEstablish)), 0);
    sf->throwing = "WSSoftPhoneConnectionChanged";
    phone->Send(kLogin);
    EXPECT_EQ(ReturnCode(phone->Ask(Request("CallEnded", R"("CallID":"9")"))), 0);
    EXPECT_EQ(sf->Count("WSSoftPhoneConnectionChanged"), 1);
    EXPECT_EQ(log->CountPrefix("Message handling failed: "), 1);
    // Another connection of the same server is still served.
    auto other = Connect();
    EXPECT_EQ(ReturnCode(other->Ask(kEstablish)), 0);
}

TEST_F(WebSocketListenerTest, PushesToTheSoftphone) {
    auto phone = Connect();
    auto sf = LastPlain();
    // Before login only the call notifications go out.
    const uint32_t before = sf->GetResponseID();
    EXPECT_FALSE(sf->SendOffHookMessage(5, "p"));
    EXPECT_EQ(sf->GetResponseID().load(), before);
    EXPECT_FALSE(sf->SendOnHookMessage());
    EXPECT_FALSE(sf->SendMuteEvent(true));
    EXPECT_FALSE(sf->SendRedialMessage(6, "p"));
    EXPECT_FALSE(sf->SendHeadsetConnectionMessage("n", "t", "p", true));
    EXPECT_FALSE(sf->IsSoftphoneMuted());
    EXPECT_TRUE(sf->SendCallHoldEvent("c1"));
    EXPECT_EQ(phone->Next().payload, R"({"CallID":"c1","Event":"CallHold","EventType":"Notification"})");

    ASSERT_EQ(ReturnCode(phone->Ask(kEstablish)), 0);
    ASSERT_EQ(ReturnCode(phone->Ask(kLogin)), 0);
    struct Push {
        std::function<bool()> send;
        std::string text;
    };
    const Push pushes[] = {
        {[&] { return sf->SendOnHookMessage(); },
         R"({"Event":"OnHook","EventType":"Notification","Reason":"Headset event failed"})"},
        {[&] { return sf->SendCallAcceptEvent("a\"1"); },
         R"({"CallID":"a\"1","Event":"InCallAccepted","EventType":"Notification"})"},
        {[&] { return sf->SendCallResumeEvent("c"); },
         R"({"CallID":"c","Event":"HeldCallResumed","EventType":"Notification"})"},
        {[&] { return sf->SendCallEndEvent("c", true, true); },
         R"({"CallID":"c","ConfID":"c","Event":"InCallRejected","EventType":"Notification"})"},
        {[&] { return sf->SendCallEndEvent("c", false, false); },
         R"({"CallID":"c","Event":"CallEnded","EventType":"Notification"})"},
        {[&] { return sf->SendListenerClosingEvent(); }, kListenerClosed},
        {[&] { return sf->SendSocketConnectionNotification(false); },
         R"({"Event":"SocketConnected","EventType":"Notification","ReturnCode":1})"},
        {[&] { return sf->SendMuteEvent(true); }, R"({"Event":"MuteSoftphone","EventType":"Notification"})"},
        {[&] { return sf->SendHeadsetConnectionMessage("", "t", "", false); },
         R"({"Event":"HeadsetDisconnected","EventType":"Notification","HeadsetName":"","HeadsetPath":"",)"
         R"("HeadsetType":"t"})"},
        {[&] { return sf->SendHeadsetAvailableMessage("n", "t", "p", true); },
         R"({"Event":"HeadsetAvailable","EventType":"Notification","HeadsetName":"n","HeadsetPath":"p",)"
         R"("HeadsetType":"t"})"},
        {[&] { return sf->SendRedialMessage(8, "p"); },
         R"({"Event":"RedialLastUser","EventType":"Request","HeadsetPath":"p","IDForResponse":8})"},
        {[&] { return sf->SendInCallAcceptOffHookMessage("c", "p"); },
         R"({"CallID":"c","Event":"InCallAcceptedOnOffhook","EventType":"Notification","HeadsetPath":"p"})"},
    };
    for (const auto& push : pushes) {
        SCOPED_TRACE(push.text);
        EXPECT_TRUE(push.send());
        EXPECT_EQ(phone->Next().payload, push.text);
    }
    EXPECT_TRUE(sf->IsSoftphoneMuted());

    // The web client that wants numbers for call ids.
    auto client = Connect();
    auto web = LastPlain();
    ASSERT_EQ(ReturnCode(client->Ask(Request("EstablishConnection", R"("ProtocolVersion":"1.0","SPName":"My 3Cx")"))),
              0);
    EXPECT_TRUE(web->Is3CXWebClientSF());
    for (const auto& [id, number] :
         std::vector<std::pair<std::string, std::string>>{{"42", "42"}, {"12ab", "12"}, {"abc", "0"}}) {
        EXPECT_TRUE(web->SendCallHoldEvent(id));
        EXPECT_EQ(client->Next().payload,
                  R"({"CallID":)" + number + R"(,"Event":"CallHold","EventType":"Notification"})");
    }

    // After the close a push fails once, with one warning, and keeps the request number.
    phone->Close();
    ASSERT_TRUE(factory.WaitForEvents(3));
    EXPECT_FALSE(sf->SendOffHookMessage(77, "p"));
    EXPECT_EQ(sf->GetResponseID().load(), 77u);
    EXPECT_EQ(log->CountPrefix("Exception during SendOffHookMessage: ", 3), 1);
    EXPECT_FALSE(sf->SendSocketConnectionNotification(true));
    EXPECT_EQ(log->CountPrefix("Exception during SendSocketConnectionNotification: ", 3), 1);
}

TEST_F(WebSocketListenerTest, CloseResetsAndTellsTheBridgeOnce) {
    const std::string unnamed = R"({"Event":"EstablishConnection","EventType":"Request","ProtocolVersion":"2.0"})";
    auto phone = Connect();
    ASSERT_EQ(ReturnCode(phone->Ask(unnamed)), 0);
    const int number = NumberAfter(LastPlain()->GetSoftphoneID(), "Unnamed WS Softphone ");
    phone->Close();
    ASSERT_TRUE(factory.WaitForEvents(2));
    EXPECT_EQ(factory.Events()[1], "closed ws");
    EXPECT_EQ(log->Count("Reset CWebSocketSFHandler"), 1);
    // The count went down with the reset: the number is given again.
    auto next = Connect();
    ASSERT_EQ(ReturnCode(next->Ask(unnamed)), 0);
    EXPECT_EQ(LastPlain()->GetSoftphoneID(), "Unnamed WS Softphone " + std::to_string(number));
    EXPECT_EQ(factory.Events().size(), 3u);
}

TEST_F(WebSocketListenerTest, EarlyMessagesEchoUntilTheOpenTaskHasRun) {
    executor->Hold();
    PlainPhone phone(kWS);
    ASSERT_TRUE(phone.WaitOpen());
    phone.Send("early");
    phone.Send(std::string("\x01\x02", 2), false);
    // The io thread waits three seconds for the open task, then serves the messages; the echo tasks
    // queue behind the open task.
    EXPECT_EQ(phone.Next(std::chrono::seconds(5)).payload, "<none>");
    // Released only once both are queued: an io thread slowed past the five seconds above would
    // otherwise find the open task run and hand the messages to the softphone's adapter.
    ASSERT_TRUE(executor->AwaitQueuedWhileHeld(3));
    executor->Release();
    EXPECT_EQ(phone.Next().payload, kConnected);
    EXPECT_EQ(phone.Next().payload, "WBCC Manager : early");
    auto binary = phone.Next();
    EXPECT_EQ(binary.payload, std::string("WBCC Manager : \x01\x02", 17));
    EXPECT_FALSE(binary.text);
    EXPECT_EQ(ReturnCode(phone.Ask(kEstablish)), 0);
}

TEST_F(WebSocketListenerTest, MessagesUpToOneMebibyte) {
    auto phone = Connect();
    // A request padded to exactly 1 MiB is served; one byte more closes the connection as too big.
    std::string padded = Request("Dance", R"("Pad":")");
    padded += std::string((1u << 20) - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(padded.size(), 1u << 20);
    EXPECT_EQ(ReturnCode(phone->Ask(padded)), 11);
    phone->Send(padded + " ");
    ASSERT_TRUE(phone->WaitClosed());
    EXPECT_EQ(phone->CloseCode(), 1009);
}

// The server gives up on a message over the limit as soon as its head arrives, while the peer is still
// sending it. The peer must still get the close frame with 1009 and an orderly end: the server reads and
// drops the rest instead of resetting the connection, a reset that would also drop the close frame if
// the peer had not read it yet.
TEST_F(WebSocketListenerTest, AMessageOverTheLimitEndsWithItsCloseFrameAndNoReset) {
    ws_test::RawWsPeer peer(kWS);
    ASSERT_TRUE(peer.Handshake());
    EXPECT_EQ(peer.NextFrame().payload, kConnected);
    const size_t size = (1u << 20) + 1;
    const std::string piece(64 * 1024, 'x');
    ASSERT_TRUE(peer.SendAll(ws_test::RawWsPeer::Header(0x1, size) + piece));
    const auto close = peer.NextFrame();
    ASSERT_EQ(close.opcode, 0x8);
    ASSERT_GE(close.payload.size(), 2u);
    EXPECT_EQ((static_cast<uint8_t>(close.payload[0]) << 8) | static_cast<uint8_t>(close.payload[1]), 1009);
    // The rest of the message, as a peer that has not read the close frame yet sends it; then its answer
    // to the close.
    for (size_t sent = piece.size(); sent < size; sent += piece.size()) {
        ASSERT_TRUE(peer.SendAll(std::string_view(piece).substr(0, size - sent))) << std::strerror(errno);
    }
    ASSERT_TRUE(peer.SendAll(ws_test::RawWsPeer::ClientFrame(0x8, close.payload.substr(0, 2)))) << std::strerror(errno);
    peer.ShutdownWrite();
    EXPECT_EQ(peer.AwaitEnd(), 0);
    EXPECT_EQ(peer.PendingError(), 0);
    // The connection closed as any other.
    ASSERT_TRUE(factory.WaitForEvents(2));
    EXPECT_EQ(factory.Events()[1], "closed ws");
}

TEST_F(WebSocketListenerTest, StopClosesEveryConnectionWithTheShutdownReason) {
    auto a = Connect(kWS);
    auto b = Connect(kWS2);
    SecurePhone c(kWSS);
    ASSERT_TRUE(c.WaitOpen());
    EXPECT_EQ(c.Next().payload, kConnected);
    EXPECT_EQ(kListenerClosed.size(), 83u);
    manager->StopServices();
    for (auto* phone : {a.get(), b.get()}) {
        ASSERT_TRUE(phone->WaitClosed());
        EXPECT_EQ(phone->CloseCode(), 1000);
        EXPECT_EQ(phone->CloseReason(), kListenerClosed);
    }
    ASSERT_TRUE(c.WaitClosed());
    EXPECT_EQ(c.CloseCode(), 1000);
    EXPECT_EQ(c.CloseReason(), kListenerClosed);
    // The plain connections' close handling runs; a TLS connection's transport shutdown may outlast the
    // stop's grace period, whose end stops its loop before its close handling.
    ASSERT_TRUE(factory.WaitForEvents(5)) << ::testing::PrintToString(factory.Events());
    auto events = factory.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "closed ws"), 2);
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether something accepts TCP connections on 127.0.0.1:port.
bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Holds a port of 127.0.0.1 listening, as another program would.
class HeldPort {
public:
    explicit HeldPort(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)); // past closes of earlier tests
        sockaddr_in address = Loopback(port);
        bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~HeldPort() { ::close(m_fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool bound = false;

private:
    int m_fd;
};

// Another program holds the first plain websocket port before the listener starts.
class WebSocketTakenPortTest : public WebSocketListenerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(taken.bound);
        WebSocketListenerTest::SetUp();
    }
    HeldPort taken{kWS};
};

TEST_F(WebSocketTakenPortTest, StopReturnsAndClosesTheOpenConnectionsWhileThePortIsTaken) {
    auto a = Connect(kWS2);
    auto b = Connect(kWS2);
    SecurePhone c(kWSS);
    ASSERT_TRUE(c.WaitOpen());
    EXPECT_EQ(c.Next().payload, kConnected);
    ASSERT_EQ(ReturnCode(a->Ask(kEstablish)), 0);
    ASSERT_EQ(ReturnCode(c.Ask(kEstablish)), 0);

    // On its own thread, so a stop that does not return is reported as such before ctest's time limit
    // ends the hung process.
    auto stopped = std::async(std::launch::async, [this] { return manager->StopServices(); });
    ASSERT_EQ(stopped.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    for (auto* phone : {a.get(), b.get()}) {
        ASSERT_TRUE(phone->WaitClosed());
        EXPECT_EQ(phone->CloseCode(), 1000);
        EXPECT_EQ(phone->CloseReason(), kListenerClosed);
    }
    ASSERT_TRUE(c.WaitClosed());
    EXPECT_EQ(c.CloseCode(), 1000);
    EXPECT_EQ(c.CloseReason(), kListenerClosed);
    // The taken port's loop found nothing to accept on and ended at the start; the stop went past it.
    EXPECT_EQ(log->Count("Connection does not exists: Async Accept not listening"), 1) << log->Dump();
    EXPECT_TRUE(log->Has("stops accepting new connections")) << log->Dump();
    EXPECT_FALSE(manager->AreServicesRunning());
    for (int port : {kWS2, kWSS}) EXPECT_FALSE(Listening(port)) << port;
}

// ---- a page of another origin in a real browser ----

// The page: one softphone on the plain and one on the secure server. Each says "2.0", logs in when
// acknowledged and acknowledges a pushed hold with its own request; every frame it receives goes to the
// page server as "<kind> <frame>", in order.
const char kPage[] = R"(<html><body><script>
let reports = Promise.resolve();
const say = (text) => { reports = reports.then(() => fetch('/report', {method: 'POST', body: text})); };
function softphone(kind, url) {
  const socket = new WebSocket(url);
  socket.onopen = () => say(kind + ' open');
  socket.onerror = () => say(kind + ' error');
  socket.onclose = (e) => say(kind + ' closed ' + e.code);
  socket.onmessage = (e) => {
    say(kind + ' ' + e.data);
    const m = JSON.parse(e.data);
    if (m.Event === 'SocketConnected')
      socket.send(JSON.stringify({Event: 'EstablishConnection', EventType: 'Request', ProtocolVersion: '2.0',
                                  SPName: 'Softphone::Page ' + kind, MuteSupport: 'Yes'}));
    else if (m.Event === 'EstablishConnection' && m.ReturnCode === 0)
      socket.send(JSON.stringify({Event: 'SPLoggedIn', EventType: 'Request'}));
    else if (m.Event === 'CallHold' && m.EventType === 'Notification')
      socket.send(JSON.stringify({Event: 'CallHold', EventType: 'Request', CallID: m.CallID}));
  };
}
softphone('ws', 'ws://127.0.0.1:41087/');
softphone('wss', 'wss://127.0.0.1:41088/');
</script></body></html>)";

// The reports of one kind of softphone, without the kind.
std::vector<std::string> ReportsOf(const std::vector<std::string>& lines, const std::string& kind) {
    std::vector<std::string> of;
    for (const auto& line : lines) {
        if (line.rfind(kind + " ", 0) == 0) of.push_back(line.substr(kind.size() + 1));
    }
    return of;
}

// A page served from http://localhost (another origin than the listener's 127.0.0.1 ports) drives a
// plain and a secure softphone in headless chromium, which accepts the listener's own certificate.
TEST_F(WebSocketListenerTest, APageOfAnotherOriginInChromiumLogsInOverWsAndWss) {
    // The browser itself: the packaged launcher is a shell script that would outlive its own end.
    const std::string chromium = "/usr/lib/chromium/chromium-headless-shell";
    if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no chromium-headless-shell";
    const std::string pageFile = root.path() + "/page.html";
    { std::ofstream(pageFile) << kPage; }
    PeerProcess server({"/usr/bin/python3", PAGE_SERVER_PY, pageFile});
    const std::string port = server.ReadLine();
    ASSERT_FALSE(port.empty());
    const std::string origin = "http://localhost:" + port;
    // Its chatter goes nowhere; exec keeps the browser's own process id for the end.
    PeerProcess browser({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", chromium, "--no-sandbox", "--disable-gpu",
                         "--ignore-certificate-errors", "--user-data-dir=" + root.path() + "/chromium", origin + "/"});
    ASSERT_TRUE(browser.Started());

    // Both logged in: the hold goes out on each.
    const std::string loggedIn = R"({"Event":"SPLoggedIn","EventType":"Acknowledgement","ReturnCode":0})";
    std::vector<std::string> lines;
    auto waitFor = [&](const std::string& line) {
        while (std::find(lines.begin(), lines.end(), line) == lines.end()) {
            std::string next = server.ReadLine(30000);
            if (next.empty()) return false;
            lines.push_back(next);
        }
        return true;
    };
    ASSERT_TRUE(waitFor("ws " + loggedIn)) << ::testing::PrintToString(lines) << log->Dump();
    ASSERT_TRUE(waitFor("wss " + loggedIn)) << ::testing::PrintToString(lines) << log->Dump();
    auto plain = factory.Plain(0);
    auto secure = factory.Secure(0);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(secure, nullptr);
    EXPECT_TRUE(plain->SendCallHoldEvent("h1"));
    EXPECT_TRUE(secure->SendCallHoldEvent("h2"));
    const std::string heldAck = R"(,"Event":"CallHold","EventType":"Acknowledgement","ReturnCode":0})";
    ASSERT_TRUE(waitFor(R"(ws {"CallID":"h1")" + heldAck)) << ::testing::PrintToString(lines);
    ASSERT_TRUE(waitFor(R"(wss {"CallID":"h2")" + heldAck)) << ::testing::PrintToString(lines);

    for (const std::string kind : {"ws", "wss"}) {
        SCOPED_TRACE(kind);
        const std::string id = kind == "ws" ? "h1" : "h2";
        EXPECT_EQ(
            ReportsOf(lines, kind),
            (std::vector<std::string>{
                "open", kConnected, R"({"Event":"EstablishConnection","EventType":"Acknowledgement","ReturnCode":0})",
                loggedIn, R"({"CallID":")" + id + R"(","Event":"CallHold","EventType":"Notification"})",
                R"({"CallID":")" + id + R"(")" + heldAck}));
    }
    EXPECT_EQ(plain->GetSoftphoneID(), "Page ws");
    EXPECT_EQ(secure->GetSoftphoneID(), "Page wss");
    EXPECT_EQ(plain->GetProtocolVersion(), "2.0");
    EXPECT_EQ(secure->GetProtocolVersion(), "2.0");
    EXPECT_TRUE(plain->IsSoftphoneLoggedIn());
    EXPECT_TRUE(secure->IsSoftphoneLoggedIn());
    EXPECT_EQ(plain->Calls(),
              (std::vector<ws_test::OwnerCall>{{"WSSoftPhoneRegister", {"Page ws", "", "false", "false", "true"}},
                                               {"WSSoftPhoneConnectionChanged", {"true"}},
                                               {"CallHeld", {"h1"}}}));
    EXPECT_EQ(secure->Calls(),
              (std::vector<ws_test::OwnerCall>{{"WSSoftPhoneRegister", {"Page wss", "", "false", "false", "true"}},
                                               {"WSSoftPhoneConnectionChanged", {"true"}},
                                               {"CallHeld", {"h2"}}}));
    // The browser named the page's origin; the listener let it in and logged it.
    EXPECT_EQ(log->Count("Connection from origin " + origin), 2) << log->Dump();
}

} // namespace
