// The engine's request services called through the generated clients, and its events received by an
// event server, over TCP and over the shared-memory transport, with the Python engine at the other end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thrift/TProcessor.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "CallLifecycleEvents.h"
#include "CallService.h"
#include "CallStateEvents.h"
#include "EngineEvents.h"
#include "RpcEngine.h"
#include "sdk/adapters/telepo/ipc_transport.h"
#include "sdk/adapters/telepo/service_discovery.h"
#include "tests/support/mitel_engine_peer.h"
#include "tests/support/wait_limit.h"

namespace {

using namespace std::chrono_literals;
using apache::thrift::TMultiplexedProcessor;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::server::TServerEventHandler;
using apache::thrift::server::TSimpleServer;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TFramedTransportFactory;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TServerTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
namespace remoting = mitel::remoting;

// Call state events as they arrive on the event server's thread.
class ServerThreadEvents : public remoting::CallStateEventsNull {
public:
    void onRinging(const std::string& callId) override { Add("onRinging " + callId); }
    void onCallStateChanged(const std::string& callId, const remoting::CallState state) override {
        // The state is written as its number, so state -3 for call 7 is stored as
        // "onCallStateChanged 7 -3".
        Add("onCallStateChanged " + callId + " " + std::to_string(state));
    }
    // Returns a copy of everything seen so far, either once at least count entries are there or
    // when the wait limit runs out. A timeout is not reported on its own: the caller sees it as a
    // list that is too short.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kolt_test::kWaitLimit, [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    void Add(std::string text) {
        {
            // The server's thread adds while the test's thread waits and copies, so m_seen is
            // touched only under the mutex. The lock is released before the notify, so the woken
            // waiter can take it at once.
            std::lock_guard lock(m_mutex);
            m_seen.push_back(std::move(text));
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_seen;
};

// Tells when the server listens.
class ReadyHandler : public TServerEventHandler {
public:
    // Thrift calls this once the server transport listens and before the first accept. A promise
    // can be set only once, so one handler serves for a single serve() call.
    void preServe() override { ready.set_value(); }
    std::promise<void> ready;
};

// The event server: the three event services behind one multiplexed processor, one connection at a time.
class EventServer {
public:
    // Returns only when the server listens, so the caller may tell the engine to connect right
    // afterwards.
    EventServer(std::shared_ptr<TServerTransport> transport, std::shared_ptr<ServerThreadEvents> handler) {
        auto processor = std::make_shared<TMultiplexedProcessor>();
        // The name has to equal the service name that the sender puts before the method name,
        // since the multiplexed processor picks the handler by it.
        processor->registerProcessor("CallStateEvents", std::make_shared<remoting::CallStateEventsProcessor>(handler));
        // Events of this service and of EngineEvents go to handlers that do nothing: they are read
        // and dropped, where an unregistered service name would be an error in the processor.
        processor->registerProcessor("CallLifecycleEvents", std::make_shared<remoting::CallLifecycleEventsProcessor>(
                                                                std::make_shared<remoting::CallLifecycleEventsNull>()));
        processor->registerProcessor("EngineEvents", std::make_shared<remoting::EngineEventsProcessor>(
                                                         std::make_shared<remoting::EngineEventsNull>()));
        m_server = std::make_unique<TSimpleServer>(processor, std::move(transport),
                                                   std::make_shared<TFramedTransportFactory>(),
                                                   std::make_shared<TBinaryProtocolFactory>());
        auto ready = std::make_shared<ReadyHandler>();
        auto listening = ready->ready.get_future();
        // Has to be set before the thread starts: if serve() passed the preServe step without the
        // handler, the wait below would never end.
        m_server->setServerEventHandler(ready);
        m_thread = std::thread([this] { m_server->serve(); });
        listening.wait();
    }
    ~EventServer() {
        // stop() makes serve() return, and the join has to come before m_server is destroyed
        // because the thread still uses it. Destroying a thread that is still joinable would end
        // the process.
        m_server->stop();
        m_thread.join();
    }

private:
    std::unique_ptr<TSimpleServer> m_server;
    std::thread m_thread;
};

class MitelEngineTest : public ::testing::TestWithParam<kolt_test::EngineWire> {
protected:
    // Connects both clients to the engine over one framed, multiplexed binary connection.
    void Connect() {
        if (GetParam() == kolt_test::EngineWire::Tcp) {
            // The engine answers with the port it listens on, as decimal text.
            const std::string port = engine.Command("serve-tcp");
            m_transport = std::make_shared<TSocket>("localhost", std::stoi(port));
        } else {
            // The engine has to serve the channel before open() below looks for it, and both sides
            // must use the same base name and the same id, 3.
            ASSERT_EQ(engine.Command("serve-shm " + names.base() + "-rpc 3"), "");
            // The transport gets the address of connectionNumber and has filled it in by the time
            // open() returns; until then it is 0.
            m_transport = std::make_shared<mitel::priv::IpcTransport>(names.base() + "-rpc", 3, &connectionNumber);
        }
        framed = std::make_shared<TFramedTransport>(m_transport);
        // Both clients write to this one protocol object and differ only in the service name they
        // prefix. Replies come back on the same connection, so calls have to be made one after
        // another.
        auto protocol = std::make_shared<TBinaryProtocol>(framed);
        rpc = std::make_unique<remoting::priv::RpcEngineClient>(
            std::make_shared<TMultiplexedProtocol>(protocol, "RpcEngine"));
        calls = std::make_unique<remoting::CallServiceClient>(
            std::make_shared<TMultiplexedProtocol>(protocol, "CallService"));
        framed->open();
    }
    void TearDown() override {
        // framed is still null if the test ended before Connect built it.
        if (framed && framed->isOpen()) framed->close();
    }

    // Members are destroyed in reverse order: the clients and transports go first, then
    // connectionNumber, whose address the transport was given, then the engine peer, and the names
    // last.
    kolt_test::ShmNames names{"engine"};
    kolt_test::MitelEnginePeer engine;
    uint32_t connectionNumber = 0;
    std::shared_ptr<TTransport> m_transport;
    std::shared_ptr<TFramedTransport> framed;
    std::unique_ptr<remoting::priv::RpcEngineClient> rpc;
    std::unique_ptr<remoting::CallServiceClient> calls;
};

TEST_P(MitelEngineTest, StartGetCallsAndAnswerReachTheEngine) {
    ASSERT_EQ(engine.Command("set-calls 7 8"), "");
    ASSERT_EQ(engine.Command("signed-in 1"), "");
    Connect();
    if (GetParam() == kolt_test::EngineWire::Shm) {
        // Connection numbers start at 1, so a 0 here would mean that open() never filled it in.
        EXPECT_GE(connectionNumber, 1u);
    }

    rpc->start(1, "key-from-settings", "vendor.example", "Holmgardia", 1, "Holmgardia-123", "Holmgardia");
    // The old entry shows that getCalls replaces the list: if it appended, the result would be
    // "stale", "7", "8".
    std::vector<std::string> ids = {"stale"};
    calls->getCalls(ids);
    EXPECT_THAT(ids, ::testing::ElementsAre("7", "8"));
    calls->answerCall("7");
    EXPECT_TRUE(rpc->isSignedIn());
    std::string version;
    rpc->getEngineVersion(version);
    EXPECT_EQ(version, "engine-peer 1.0");

    // The engine lists the requests with their arguments in the order they arrived, which also
    // shows that both clients reached it. The version request is not among the expected entries.
    EXPECT_EQ(
        engine.Command("recorded"),
        R"([["start", 1, "key-from-settings", "vendor.example", "Holmgardia", 1, "Holmgardia-123", "Holmgardia"], )"
        R"(["getCalls"], ["answerCall", "7"], ["isSignedIn"]])");
}

TEST_P(MitelEngineTest, EventsReachTheHandlerOfTheirService) {
    Connect();
    auto handler = std::make_shared<ServerThreadEvents>();
    std::unique_ptr<EventServer> server;
    if (GetParam() == kolt_test::EngineWire::Tcp) {
        // The port travels as i16: the bridge's range, 9000 to 9999, as the bridge scans it.
        const uint16_t port = tcp_pnp::scanForFreeTcpPort(9000, 9999);
        ASSERT_NE(port, 0);
        server = std::make_unique<EventServer>(std::make_shared<TServerSocket>("127.0.0.1", port), handler);
        // The server already listens here, as the engine now connects back to it. The cast keeps
        // the value, since 9999 is below the i16 maximum of 32767.
        rpc->openTcpEventChannel(static_cast<int16_t>(port));
    } else {
        const std::string channel = names.base() + "-evt_3";
        // The number of the request connection serves as the id of the event channel, so Connect
        // must have run first. The engine is given the same name and number below.
        server = std::make_unique<EventServer>(
            std::make_shared<mitel::priv::IpcServerTransport>(channel, connectionNumber), handler);
        rpc->openIpcEventChannel(channel, static_cast<int32_t>(connectionNumber));
    }
    ASSERT_EQ(engine.Command(R"(event CallStateEvents onRinging ["7"])"), "");
    // Goes to the handler that does nothing, so it must leave no entry: three events are sent and
    // two are expected. It is sent before the last one, so a misrouted onSignedIn would stand
    // between the two.
    ASSERT_EQ(engine.Command(R"(event EngineEvents onSignedIn [])"), "");
    ASSERT_EQ(engine.Command(R"(event CallStateEvents onCallStateChanged ["7", -3])"), "");
    // The events arrive on the server's thread, independently of the engine's answers to the
    // commands, so the test has to wait for them.
    EXPECT_THAT(handler->WaitFor(2), ::testing::ElementsAre("onRinging 7", "onCallStateChanged 7 -3"));
    // Ends the server's thread before TearDown closes the request connection.
    server.reset();
}

INSTANTIATE_TEST_SUITE_P(Wires, MitelEngineTest,
                         ::testing::Values(kolt_test::EngineWire::Tcp, kolt_test::EngineWire::Shm),
                         [](const auto& info) {
                             // The returned text becomes the last part of the test's name, so it
                             // has to be unique for each wire and made of letters, digits or
                             // underscores.
                             return info.param == kolt_test::EngineWire::Tcp ? "Tcp" : "SharedMemory";
                         });

} // namespace
