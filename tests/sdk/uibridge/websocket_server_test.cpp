// The websocket server on its own, on a free loopback port: callbacks, failures and the accept thread.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "sdk/common/local_certificate.h"
#include "sdk/uibridge/websocket_server.h"
#include "tests/sdk/uibridge/uibridge_test_support.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

namespace {

using kolt_sdk::logmanager::LOG_ERROR;
using kolt_sdk::uibridge::ConnectionHandle;
using kolt_sdk::uibridge::CWebSocketServer;
using kolt_sdk::uibridge::TlsContext;
using kolt_sdk::uibridge::TlsContextPtr;
using uibridge_test::KeepingLog;
using uibridge_test::WssPeer;

using kolt_test::FreePort;

// Waits for condition, checking it each time something may have changed; false after timeout.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after a sleep that crosses the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class WebSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(kolt_sdk::common_utils::EnsureLocalCertificate(root.path() + "/cert", error)) << error;
    }
    // Not part of SetUp, as one test has to start listening without TLS. Tests that serve clients
    // call it before StartListening. The context is built anew on each call of the callback, from
    // the files under root.
    void UseCertificate() {
        server->SetOnTLSInit([this](ConnectionHandle) {
            auto context = std::make_shared<TlsContext>(TlsContext::tlsv12_server);
            context->use_certificate_chain_file(root.path() + "/cert/local.crt");
            context->use_private_key_file(root.path() + "/cert/local.key", TlsContext::pem);
            return context;
        });
    }
    std::vector<std::string> PeerArguments() const {
        // The server's own certificate is passed as the CA, so the peer can verify a server that
        // no public authority has signed for.
        return {"--ca", root.path() + "/cert/local.crt", "--port", std::to_string(port)};
    }

    kolt_test::TempRoot root;
    uint16_t port = FreePort();
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    // Declared last: its initialiser reads port and log, and members are destroyed in reverse
    // order, so the fixture lets go of the server before the certificate folder its TLS callback
    // reads.
    std::shared_ptr<CWebSocketServer> server = std::make_shared<CWebSocketServer>("127.0.0.1", port, true, log);
};

// Calls on a server that was never started must return quietly; the log check also catches an
// exception swallowed inside.
TEST_F(WebSocketServerTest, NothingHappensWithoutAServerObject) {
    ConnectionHandle none;
    server->Send(none, "text");
    server->CloseConnection(none);
    server->Reset();
    EXPECT_FALSE(server->DoesConnectionHandleExist(none));
    server->StopListening();
    EXPECT_EQ(server->GetServerObject(), nullptr);
    EXPECT_EQ(log->CountPrefix("Exception"), 0) << log->Dump();
}

TEST_F(WebSocketServerTest, AnAddressThatDoesNotParseIsASystemError) {
    // "localhost" is a host name, not a numeric address, and no lookup is expected to resolve it.
    // The failure shows as false, a filled error text and one log line, and no server object stays
    // behind.
    CWebSocketServer bad("localhost", port, true, log);
    std::string error;
    EXPECT_FALSE(bad.StartListening(error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(log->CountPrefix("System Exception: ", LOG_ERROR), 1) << log->Dump();
    EXPECT_EQ(bad.GetServerObject(), nullptr);
}

TEST_F(WebSocketServerTest, SecondStartKeepsTheFirst) {
    // Without TLS the accept thread would end by itself and the server object would go away, so
    // the pointers below could not be compared reliably.
    UseCertificate();
    std::string error;
    ASSERT_TRUE(server->StartListening(error)) << error;
    auto object = server->GetServerObject();
    error = "unchanged";
    EXPECT_TRUE(server->StartListening(error));
    EXPECT_EQ(error, "unchanged");
    EXPECT_EQ(server->GetServerObject(), object);
}

// Without TLS material accepting cannot start; the thread that ended by itself is joined, and listening
// can start again once the callback is there.
TEST_F(WebSocketServerTest, AcceptingWithoutTlsEndsTheThreadAndCanStartAgain) {
    std::string error;
    ASSERT_TRUE(server->StartListening(error)) << error;
    // StartListening has already returned true, so a failure to accept shows only later, by the
    // server object going away. The log is read right after that, which needs the error to be
    // logged before the object is dropped.
    ASSERT_TRUE(Eventually([&] { return server->GetServerObject() == nullptr; }));
    EXPECT_EQ(log->CountPrefix("Exception in acception connection: ", LOG_ERROR), 1) << log->Dump();

    UseCertificate();
    std::atomic<int> opened{0};
    server->SetOnOpen([&](ConnectionHandle) { ++opened; });
    ASSERT_TRUE(server->StartListening(error)) << error;
    WssPeer peer(PeerArguments());
    EXPECT_EQ(peer.Event(), "OPEN");
    // The client can see its handshake finish before the server's callback has run, so the count
    // is waited for.
    EXPECT_TRUE(Eventually([&] { return opened == 1; }));
}

// Whatever a callback throws stays at the callback: the next client is served all the same.
TEST_F(WebSocketServerTest, ACallbackThatThrowsDoesNotEndAccepting) {
    UseCertificate();
    std::atomic<int> opened{0};
    std::atomic<int> messages{0};
    server->SetOnOpen([&](ConnectionHandle) {
        ++opened;
        throw std::runtime_error("open went wrong");
    });
    server->SetOnWSSMessage([&](ConnectionHandle, kolt_sdk::uibridge::WssMessagePtr) {
        ++messages;
        // An int isn't a std::exception, so surviving this takes a catch-all around the callback,
        // not just a handler for standard exceptions.
        throw 42;
    });
    std::string error;
    ASSERT_TRUE(server->StartListening(error)) << error;
    {
        WssPeer first(PeerArguments());
        ASSERT_EQ(first.Event(), "OPEN");
        first.Send("one");
        EXPECT_TRUE(Eventually([&] { return messages == 1; }));
    }
    WssPeer second(PeerArguments());
    EXPECT_EQ(second.Event(), "OPEN");
    second.Send("two");
    EXPECT_TRUE(Eventually([&] { return messages == 2; }));
    EXPECT_EQ(opened, 2);
    // One line for each of the two connections; the int thrown by the message callback carries no
    // such text and isn't counted here.
    EXPECT_EQ(log->CountPrefix("Exception in callback: open went wrong", LOG_ERROR), 2) << log->Dump();
    EXPECT_EQ(log->CountPrefix("Exception in acception connection: "), 0) << log->Dump();
}

TEST_F(WebSocketServerTest, ConnectionsAreTrackedUntilTheyClose) {
    UseCertificate();
    // The handle is written in the server's callback and read on the test's thread, and it isn't
    // atomic, so both sides take this lock.
    std::mutex mutex;
    ConnectionHandle opened;
    std::atomic<int> closes{0};
    server->SetOnOpen([&](ConnectionHandle handle) {
        std::lock_guard<std::mutex> lock(mutex);
        opened = handle;
    });
    server->SetOnClose([&](ConnectionHandle) { ++closes; });
    std::string error;
    ASSERT_TRUE(server->StartListening(error)) << error;
    WssPeer peer(PeerArguments());
    ASSERT_EQ(peer.Event(), "OPEN");
    ConnectionHandle handle;
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        handle = opened;
        // expired() is true for a handle never assigned as well as for a dead connection, so this
        // waits for the callback to deliver a live one.
        return !handle.expired();
    }));
    EXPECT_TRUE(server->DoesConnectionHandleExist(handle));
    server->Send(handle, "hello");
    auto text = peer.Receive();
    ASSERT_TRUE(text.has_value()) << peer.LastEvent();
    EXPECT_EQ(*text, "hello");

    server->CloseConnection(handle);
    EXPECT_FALSE(peer.Receive().has_value());
    // 1000 is the WebSocket code for normal closure, so the peer saw a proper close and not a
    // dropped socket.
    EXPECT_EQ(peer.LastEvent(), "CLOSED 1000");
    // The handle is looked up as soon as the callback has counted, so the server has to forget the
    // connection before it calls the close callback.
    ASSERT_TRUE(Eventually([&] { return closes == 1; }));
    EXPECT_FALSE(server->DoesConnectionHandleExist(handle));
    // Sending to or closing a connection that ended is logged and goes no further.
    server->Send(handle, "late");
    server->CloseConnection(handle);
    EXPECT_EQ(log->CountPrefix("Exception in sending data: ", LOG_ERROR), 1) << log->Dump();
    EXPECT_EQ(log->CountPrefix("Exception in closing connection: ", LOG_ERROR), 1) << log->Dump();
}

TEST_F(WebSocketServerTest, AClientWithoutTlsFails) {
    UseCertificate();
    // Shared with the handler: the server's thread may still report while the fixture stops it.
    auto failed = std::make_shared<std::atomic<int>>(0);
    server->SetOnFail([failed](ConnectionHandle) { ++*failed; });
    std::string error;
    ASSERT_TRUE(server->StartListening(error)) << error;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    ASSERT_GT(::write(fd, request, sizeof(request) - 1), 0);
    char buffer[256];
    // Blocks until the server answers or closes. A plain TLS alert record is 7 bytes, 5 of header
    // and 2 of alert; a close gives 0 and a reset gives -1, so each of these passes, while an HTTP
    // status line would be longer.
    EXPECT_LE(::read(fd, buffer, sizeof(buffer)), 7); // at most a TLS alert, never an HTTP answer
    ::close(fd);
    EXPECT_TRUE(Eventually([&] { return *failed == 1; }));
}

} // namespace
