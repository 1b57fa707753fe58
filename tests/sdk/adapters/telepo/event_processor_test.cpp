// The event router's processor: handlers installed while the server already waits for the engine's first
// message are the ones that message reaches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TVirtualTransport.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sdk/adapters/telepo/mitel_engine.h"

namespace {

using namespace std::chrono_literals;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::transport::TMemoryBuffer;
namespace remoting = mitel::remoting;

// Serves bytes prepared beforehand, but only once the test opens the gate: a reader blocks in read as a
// server does before the engine's first message, and the test sees it waiting.
class GatedTransport : public apache::thrift::transport::TVirtualTransport<GatedTransport> {
public:
    explicit GatedTransport(std::shared_ptr<TMemoryBuffer> content) : m_content(std::move(content)) {}

    uint32_t read(uint8_t* buffer, uint32_t length) {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        return m_content->read(buffer, length);
    }
    void write(const uint8_t*, uint32_t) { ++writes; }

    bool WaitForReader() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_waiting; });
    }
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

    std::atomic<int> writes{0};

private:
    std::shared_ptr<TMemoryBuffer> m_content;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

class RecordingCallStates : public remoting::CallStateEventsNull {
public:
    void onRinging(const std::string& callId) override { seen.push_back("onRinging " + callId); }
    std::vector<std::string> seen;
};

class RecordingEngine : public remoting::EngineEventsNull {
public:
    void onSignedIn() override { seen.push_back("onSignedIn"); }
    std::vector<std::string> seen;
};

// The engine's oneway event as it puts it on the wire.
std::shared_ptr<TMemoryBuffer> RingingEvent(const std::string& callId) {
    auto bytes = std::make_shared<TMemoryBuffer>();
    remoting::CallStateEventsClient client(
        std::make_shared<TMultiplexedProtocol>(std::make_shared<TBinaryProtocol>(bytes), "CallStateEvents"));
    client.onRinging(callId);
    return bytes;
}

TEST(MitelEventProcessorTest, HandlerInstalledWhileTheServerWaitsGetsTheFirstEvent) {
    mitel::priv::EventProcessor processor;
    auto engine = std::make_shared<RecordingEngine>();
    processor.setServiceProcessor("EngineEvents", std::make_shared<remoting::EngineEventsProcessor>(engine));
    auto transport = std::make_shared<GatedTransport>(RingingEvent("c1"));
    auto protocol = std::make_shared<TBinaryProtocol>(transport);
    bool processed = false;
    std::thread server([&] { processed = processor.process(protocol, protocol, nullptr); });

    // The server waits for the message; the client installs its handler only now.
    ASSERT_TRUE(transport->WaitForReader());
    auto states = std::make_shared<RecordingCallStates>();
    processor.setServiceProcessor("CallStateEvents", std::make_shared<remoting::CallStateEventsProcessor>(states));
    transport->Open();
    server.join();

    EXPECT_TRUE(processed);
    EXPECT_THAT(states->seen, ::testing::ElementsAre("onRinging c1"));
    EXPECT_TRUE(engine->seen.empty());
    EXPECT_EQ(transport->writes, 0); // oneway: nothing answered
}

TEST(MitelEventProcessorTest, ReplacedHandlerNoLongerReceivesAndEveryServiceStartsDoingNothing) {
    mitel::priv::EventProcessor processor;
    // Nothing installed yet: the event is read and dropped.
    {
        auto bytes = RingingEvent("c0");
        auto protocol = std::make_shared<TBinaryProtocol>(bytes);
        EXPECT_TRUE(processor.process(protocol, protocol, nullptr));
        EXPECT_EQ(bytes->available_read(), 0u);
    }
    auto first = std::make_shared<RecordingCallStates>();
    auto second = std::make_shared<RecordingCallStates>();
    processor.setServiceProcessor("CallStateEvents", std::make_shared<remoting::CallStateEventsProcessor>(first));
    {
        auto protocol = std::make_shared<TBinaryProtocol>(RingingEvent("c1"));
        EXPECT_TRUE(processor.process(protocol, protocol, nullptr));
    }
    processor.setServiceProcessor("CallStateEvents", std::make_shared<remoting::CallStateEventsProcessor>(second));
    {
        auto protocol = std::make_shared<TBinaryProtocol>(RingingEvent("c2"));
        EXPECT_TRUE(processor.process(protocol, protocol, nullptr));
    }
    EXPECT_THAT(first->seen, ::testing::ElementsAre("onRinging c1"));
    EXPECT_THAT(second->seen, ::testing::ElementsAre("onRinging c2"));
}

} // namespace
