// Hostile local peers against the listener: REST connections that send their request a byte at a time
// or nothing at all, and a websocket softphone that sends requests and never reads. The listener on its
// fixed ports runs in a network namespace of its own; the REST server's guard alone on a free port.

#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/browsercalllistener/connection_guard.h"
#include "sdk/browsercalllistener/rest_server.h"
#include "sdk/browsercalllistener/wbcc_manager.h"
#include "sdk/browsercalllistener/ws_send_limit.h"
#include "sdk/common/task_executor.h"
#include "tests/sdk/browsercalllistener/raw_ws_peer.h"
#include "tests/sdk/browsercalllistener/ws_test_support.h"
#include "tests/support/keeping_log.h"
#include "tests/support/loopback.h"
#include "tests/support/netns.h"
#include "tests/support/temp_root.h"

namespace {

using BrowserCallListener::ConnectionGuard;
using BrowserCallListener::CWBCCManager;
using BrowserCallListener::GuardLimits;
using kolt_sdk::common_utils::CKOLTTaskExecutor;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kHTTP2 = 41081;
using ws_test::kWS2;

// A plain TCP connection of this process to 127.0.0.1; closed with the object.
class Client {
public:
    explicit Client(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    void Send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }
    // Reads until the server closes, at most a minute: what it sent, or "open" when it did not close.
    std::string UntilClosed() {
        std::string got;
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd wait{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) != 1) return "open";
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int m_fd;
    bool m_connected = false;
};

// Peers that send a request's head one byte a second, each on its own connection, until the end.
class Drip {
public:
    Drip(int port, int connections) {
        for (int i = 0; i < connections; ++i) m_clients.push_back(std::make_unique<Client>(port));
        m_thread = std::thread([this] {
            const std::string head = "GET /holmgardia/callcontroller/Web/callevents HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            std::unique_lock<std::mutex> lock(m_mutex);
            for (size_t i = 0; !m_stop; ++i) {
                for (auto& client : m_clients) client->Send(head.substr(i % head.size(), 1));
                m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; });
            }
        });
    }
    ~Drip() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    bool Connected() const {
        for (const auto& client : m_clients)
            if (!client->Connected()) return false;
        return true;
    }

private:
    std::vector<std::unique_ptr<Client>> m_clients;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// One request on a connection of its own: the status, 0 when none came within the time limit.
int Ask(int port, const std::string& method, const std::string& target, milliseconds limit) {
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()));
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentLength(0);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        std::string ignored;
        Poco::StreamCopier::copyToString(body, ignored);
        return response.getStatus();
    } catch (const Poco::Exception&) {
        return 0;
    }
}

// ---- the listener on its fixed ports ----

class ListenerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NETNS(netns);
        CKOLTTaskExecutor::DestroyExecutorInstance();
        CKOLTTaskExecutor::CreateExecutorInstance(executor);
        manager = std::make_unique<CWBCCManager>(log, &factory, 1, 2, 3, 4);
        ASSERT_TRUE(manager->StartServices());
    }
    void TearDown() override {
        if (manager) manager->StopServices();
        manager.reset();
        CKOLTTaskExecutor::DestroyExecutorInstance();
    }

    NetNs netns;
    kolt_test::TempRoot root;
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    std::shared_ptr<ws_test::ThreadExecutor> executor = std::make_shared<ws_test::ThreadExecutor>();
    ws_test::WSFactory factory{log};
    std::unique_ptr<CWBCCManager> manager;
};

TEST_F(ListenerLoadTest, PeersThatSendTheirRequestAByteASecondLeaveTheSoftphoneItsAnswer) {
    Drip slow(kHTTP2, 16);
    ASSERT_TRUE(slow.Connected());
    const auto asked = Clock::now();
    EXPECT_EQ(Ask(kHTTP2, "POST", "/holmgardia/callcontroller/Web", std::chrono::seconds(20)), 200);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
    RecordProperty("answered_after_ms", static_cast<int>(took.count()));
    EXPECT_GE(log->CountPrefix("Closed the oldest of 8 connections of 127.0.0.1 that await a request"), 1)
        << log->Dump();
}

TEST_F(ListenerLoadTest, ASoftphoneThatNeverReadsIsDroppedOnceItsQueueIsFull) {
    ws_test::RawWsPeer peer(kWS2);
    ASSERT_TRUE(peer.Handshake());
    ASSERT_EQ(peer.NextFrame().opcode, 1); // "SocketConnected"
    const std::string request =
        ws_test::RawWsPeer::ClientFrame(1, R"({"Event":"SystemInformation","EventType":"Request"})");
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += request;
    // The kernel's buffers take some megabytes of acknowledgements before any is queued; far fewer
    // requests than these fill them and the queue.
    const std::string dropped = "Dropped a websocket softphone that does not read: ";
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    int batches = 0;
    while (log->CountPrefix(dropped) == 0 && Clock::now() < deadline && peer.SendAll(batch)) ++batches;
    RecordProperty("requests_sent", batches * 1000);
    EXPECT_EQ(log->CountPrefix(dropped), 1) << log->Dump();
    // What was queued is still sent as the peer reads at last, and the close comes after it; a peer that
    // reads too slowly for the close handshake's time limit finds its connection ended instead.
    ws_test::RawWsPeer::Frame frame;
    size_t acknowledgements = 0;
    while ((frame = peer.NextFrame()).opcode == 1) ++acknowledgements;
    if (frame.opcode == 8) {
        // read in time: the whole queue came before the close (an ended connection cuts it anywhere)
        EXPECT_GT(acknowledgements, BrowserCallListener::WsSendLimit::kMaxQueuedBytes / 200);
        ASSERT_GE(frame.payload.size(), 2u);
        EXPECT_EQ((static_cast<uint8_t>(frame.payload[0]) << 8) | static_cast<uint8_t>(frame.payload[1]), 1008);
        EXPECT_EQ(frame.payload.substr(2), "Send queue full");
    } else {
        EXPECT_NE(peer.AwaitEnd(), ETIMEDOUT);
    }
}

// ---- the REST server's guard, alone ----

// Answers every request with 200 "ok", as the listener's handler marks the request and its answer.
class OkHandler : public Poco::Net::HTTPRequestHandler {
public:
    ~OkHandler() override { ConnectionGuard::AnswerSent(); }
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        ConnectionGuard::RequestArrived();
        response.setContentLength(2);
        response.send() << "ok";
    }
};

class OkFactory : public BrowserCallListener::StoppableHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new OkHandler;
    }
};

class GuardTest : public ::testing::Test {
protected:
    void Start(GuardLimits limits) {
        guard = std::make_shared<ConnectionGuard>(log, limits);
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = socket.address().port();
        server = std::make_unique<BrowserCallListener::RestServer>(new OkFactory, pool, socket,
                                                                   new Poco::Net::HTTPServerParams, guard, nullptr);
        server->start();
    }
    void TearDown() override {
        if (server) server->stopAll(true);
        server.reset();
        pool.joinAll();
    }

    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    Poco::ThreadPool pool{2, 16};
    std::shared_ptr<ConnectionGuard> guard;
    std::unique_ptr<BrowserCallListener::RestServer> server;
    int port = 0;
};

TEST_F(GuardTest, AConnectionWithoutACompleteRequestIsClosedAtItsTimeLimit) {
    Start({milliseconds(300), 8, 12});
    struct Case {
        const char* name;
        std::string sent;
    } cases[] = {{"nothing", ""}, {"half a head", "GET / HTTP/1.1\r\nHost: 127"}};
    for (const auto& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.Connected());
        client.Send(c.sent);
        EXPECT_EQ(client.UntilClosed(), "") << c.name;
    }
    EXPECT_EQ(log->CountPrefix("Closed a connection that sent no complete request within 300 ms"), 2) << log->Dump();
}

TEST_F(GuardTest, AKeptConnectionIsServedAndThenClosedWhenIdleTooLong) {
    Start({milliseconds(300), 8, 12});
    Client client(port);
    client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string got = client.UntilClosed();
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.size() - 2), "ok");
    EXPECT_EQ(log->CountPrefix("Closed a connection that sent no complete request"), 1);
}

TEST_F(GuardTest, OverTheLimitsTheOldestAwaitingConnectionMakesRoom) {
    Start({std::chrono::minutes(1), 2, 3});
    Client first(port);
    Client second(port);
    ASSERT_TRUE(first.Connected() && second.Connected());
    Client third(port); // the peer's third: the first goes
    EXPECT_EQ(first.UntilClosed(), "");
    EXPECT_EQ(log->CountPrefix("Closed the oldest of 2 connections of 127.0.0.1 that await a request"), 1);
    // A request still gets through, and its connection is not counted while it is served.
    EXPECT_EQ(Ask(port, "GET", "/", std::chrono::seconds(30)), 200);
    EXPECT_LE(guard->Awaiting(), 2u);
}

} // namespace
