// The shared-memory transport in both roles, the Python engine speaking the other end.

#include "sdk/adapters/telepo/ipc_transport.h"

#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>

#include <sys/resource.h>

#include <future>
#include <numeric>
#include <sstream>
#include <thread>

#include "tests/support/mitel_engine_peer.h"
#include "tests/support/wait_limit.h"

namespace {

using namespace std::chrono_literals;
using apache::thrift::transport::TTransportException;
using mitel::priv::IpcServerTransport;
using mitel::priv::IpcTransport;
using Clock = std::chrono::steady_clock;
namespace bip = boost::interprocess;

enum class Role { Client, Server };

// The bytes the peer writes and expects: i % 251.
std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

std::string Answer(size_t count) {
    auto bytes = Pattern(count);
    return std::to_string(count) + " " + std::to_string(std::accumulate(bytes.begin(), bytes.end(), uint64_t{0}));
}

TTransportException::TTransportExceptionType ReadFailure(IpcTransport& transport) {
    uint8_t byte;
    try {
        transport.readAll(&byte, 1);
    } catch (const TTransportException& error) {
        return error.getType();
    }
    return TTransportException::UNKNOWN;
}

// The engine peer and our side of connections with it.
class EngineLink {
public:
    // Our side of a connection with the engine, in the given role on channel (base, id).
    std::shared_ptr<IpcTransport> Connect(Role role, uint32_t id = 1) {
        const std::string channel = names.base() + " " + std::to_string(id);
        if (role == Role::Client) {
            EXPECT_EQ(engine.Command("raw-listen " + channel), "");
            engine.Send("raw-accept");
            uint32_t number = 0;
            auto transport = std::make_shared<IpcTransport>(names.base(), id, &number);
            transport->open();
            EXPECT_EQ(engine.Line(), std::to_string(number));
            EXPECT_EQ(transport->connectionNumber(), number);
            return transport;
        }
        servers.push_back(std::make_unique<IpcServerTransport>(names.base(), id));
        servers.back()->listen();
        engine.Send("raw-connect " + channel);
        auto accepted = std::dynamic_pointer_cast<IpcTransport>(servers.back()->accept());
        EXPECT_EQ(engine.Line(), std::to_string(accepted->connectionNumber()));
        return accepted;
    }

    kolt_test::ShmNames names{"ipc"};
    kolt_test::MitelEnginePeer engine;
    std::vector<std::unique_ptr<IpcServerTransport>> servers;
};

class IpcTransportTest : public ::testing::Test, protected EngineLink {};

class IpcTransportRoleTest : public IpcTransportTest, public ::testing::WithParamInterface<Role> {};

TEST_P(IpcTransportRoleTest, WritesGoOutInRecordsOf65536Bytes) {
    auto transport = Connect(GetParam());
    for (size_t count : {65536u, 65537u}) {
        auto bytes = Pattern(count);
        // The second record of 65537 waits until the peer has taken the first.
        auto writing =
            std::async(std::launch::async, [&] { transport->write(bytes.data(), static_cast<uint32_t>(count)); });
        EXPECT_EQ(engine.Command("raw-read " + std::to_string(count)), Answer(count));
        writing.get();
    }
    EXPECT_EQ(engine.Command("chunks"), "65536 65536 1");

    // And the other way (the peer's second record waits for our reads): reads take what is asked for
    // and leave the rest readable at once; a read asking for more than is left gets only what is left.
    engine.Send("raw-write 70000");
    std::vector<uint8_t> received(70000);
    EXPECT_EQ(transport->read(received.data(), 10), 10u);
    EXPECT_EQ(transport->read(received.data() + 10, 70000), 65526u);
    transport->readAll(received.data() + 65536, 70000 - 65536);
    EXPECT_EQ(received, Pattern(70000));
    EXPECT_EQ(engine.Line(), "");
}

TEST_P(IpcTransportRoleTest, FlushReturnsOnceThePeerHasReadEverything) {
    auto transport = Connect(GetParam());
    auto bytes = Pattern(100);
    transport->write(bytes.data(), 100);
    auto flushing = std::async(std::launch::async, [&] { transport->flush(); });
    EXPECT_EQ(engine.Command("raw-read 40"), Answer(40));
    // 60 bytes are still unread: the record has not been given back.
    EXPECT_EQ(flushing.wait_for(0ms), std::future_status::timeout);
    engine.Send("raw-read 60");
    EXPECT_EQ(flushing.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    engine.Line();
}

TEST_P(IpcTransportRoleTest, SilentPeerEndsTheConnectionOnBothSides) {
    auto transport = Connect(GetParam());
    EXPECT_TRUE(transport->isOpen());
    ASSERT_EQ(engine.Command("heartbeat off"), "");
    const auto silent = Clock::now();
    ASSERT_EQ(engine.Command("raw-read-eof"), "");
    EXPECT_EQ(ReadFailure(*transport), TTransportException::END_OF_FILE);
    const auto waited = Clock::now() - silent;
    // The peer's last heartbeat went out at most 500 ms before it fell silent; 1.5 s after it, both end.
    // A loaded machine makes that later, never sooner.
    EXPECT_GE(waited, 900ms);
    const std::string eof = engine.Line();
    ASSERT_EQ(eof.rfind("eof ", 0), 0u) << eof;
    // The silence is counted in 10 ms ticks, which load stretches, so it is measured in ticks: ours go on
    // sending a heartbeat every 50 of them, and 150 ticks hold at most four.
    int ms = 0, beats = -1;
    std::istringstream(eof.substr(4)) >> ms >> beats;
    EXPECT_GE(beats, 0) << eof;
    EXPECT_LE(beats, 4) << eof;
    EXPECT_FALSE(transport->isOpen());
    EXPECT_EQ(ReadFailure(*transport), TTransportException::END_OF_FILE);
}

TEST_P(IpcTransportRoleTest, RecordCountsOutsideTheRecordEndTheStream) {
    struct Counts {
        uint32_t length;
        uint32_t readOffset;
    };
    for (const Counts& counts : {Counts{70000, 0}, Counts{65537, 65537}, Counts{10, 20}}) {
        auto transport = Connect(GetParam());
        ASSERT_EQ(engine.Command("poke " + std::to_string(counts.length) + " " + std::to_string(counts.readOffset)),
                  "");
        EXPECT_EQ(ReadFailure(*transport), TTransportException::END_OF_FILE);
        EXPECT_EQ(ReadFailure(*transport), TTransportException::END_OF_FILE);
        EXPECT_FALSE(transport->isOpen());
    }
}

TEST_P(IpcTransportRoleTest, PeerCloseEndsReadsAndWrites) {
    auto transport = Connect(GetParam());
    ASSERT_EQ(engine.Command("raw-close"), "");
    EXPECT_EQ(ReadFailure(*transport), TTransportException::END_OF_FILE);
    uint8_t byte = 1;
    try {
        transport->write(&byte, 1);
        FAIL() << "write on a closed connection";
    } catch (const TTransportException& error) {
        EXPECT_EQ(error.getType(), TTransportException::END_OF_FILE);
    }
}

TEST_P(IpcTransportRoleTest, AnIdleConnectionToAPeerThatNeverWakesPollsInSlicesOf10Ms) {
    auto transport = Connect(GetParam());
    auto reading = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        transport->readAll(&byte, 1);
        return byte;
    });
    // The engine only increments the words: the reader looks every 10 ms once its wait has grown old, and
    // the heartbeat thread sends every 500 ms and looks for the peer's beat only while it is due.
    std::this_thread::sleep_for(3s);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 150);
    EXPECT_EQ(engine.Command("raw-write 1"), "");
    ASSERT_EQ(reading.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(reading.get(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roles, IpcTransportRoleTest, ::testing::Values(Role::Client, Role::Server),
                         [](const auto& info) { return info.param == Role::Client ? "OurClient" : "OurServer"; });

TEST_F(IpcTransportTest, ConnectionsOfAllServersAreNumberedInTurn) {
    // Numbers come from one counter of the process, whichever server accepts.
    auto first = Connect(Role::Server, 1);
    auto second = Connect(Role::Server, 2);
    EXPECT_GE(first->connectionNumber(), 1u);
    EXPECT_EQ(second->connectionNumber(), first->connectionNumber() + 1);
    EXPECT_TRUE(names.exists(IpcTransport::getMemBufferName(names.base(), 2, second->connectionNumber())));
    // The initial buffer lives only during the handshake.
    EXPECT_FALSE(names.exists(IpcTransport::getInitialMemBufferName(names.base(), 1)));
}

TEST(IpcTransportNumberingDeathTest, TheFirstTwoConnectionsOfAProcessAreOneAndTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process of its own, whatever this process accepted before.
    EXPECT_EXIT(
        {
            const bool numbered = [] {
                EngineLink fresh;
                auto first = fresh.Connect(Role::Server, 1);
                auto second = fresh.Connect(Role::Server, 2);
                return first->connectionNumber() == 1 && second->connectionNumber() == 2;
            }();
            std::exit(numbered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(IpcTransportTest, StaleNamesOfACrashedServerAreReplaced) {
    const std::string base = names.base();
    bip::named_semaphore stale1(bip::create_only, IpcTransport::getAcceptSemaphoreName(base, 1).c_str(), 3);
    bip::named_semaphore stale2(bip::create_only, IpcTransport::getListenSemaphoreName(base, 1).c_str(), 2);
    auto garbage = [](const std::string& name) {
        bip::shared_memory_object segment(bip::create_only, name.c_str(), bip::read_write);
        segment.truncate(10);
        bip::mapped_region region(segment, bip::read_write);
        std::memset(region.get_address(), 0xA5, 10);
    };
    garbage(IpcTransport::getInitialMemBufferName(base, 1));
    for (uint32_t n = 1; n <= 3; ++n) garbage(IpcTransport::getMemBufferName(base, 1, n));

    auto transport = Connect(Role::Server);
    EXPECT_TRUE(transport->isOpen());
    EXPECT_EQ(engine.Command("raw-write 300"), "");
    std::vector<uint8_t> received(300);
    transport->readAll(received.data(), 300);
    EXPECT_EQ(received, Pattern(300));
}

TEST_F(IpcTransportTest, InterruptEndsAnAcceptAndNothingIsCreated) {
    IpcServerTransport server(names.base(), 1);
    server.listen();
    auto accepting = std::async(std::launch::async, [&] {
        try {
            server.accept();
        } catch (const TTransportException& error) {
            return error.getType();
        }
        return TTransportException::UNKNOWN;
    });
    server.interrupt();
    ASSERT_EQ(accepting.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(accepting.get(), TTransportException::INTERRUPTED);

    // Interrupted already: fails at once.
    try {
        server.accept();
        FAIL() << "accepted while interrupted";
    } catch (const TTransportException& error) {
        EXPECT_EQ(error.getType(), TTransportException::INTERRUPTED);
    }
    EXPECT_FALSE(names.exists(IpcTransport::getInitialMemBufferName(names.base(), 1)));
    server.close();
    EXPECT_FALSE(names.exists("sem." + IpcTransport::getListenSemaphoreName(names.base(), 1)));
}

// Both ends ours, as the benchmark and the adapter's own event server meet them: each end wakes the other's
// sleepers when it posts.
class OwnPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.listen();
        auto accepting = std::async(std::launch::async, [&] { return server.accept(); });
        client = std::make_shared<IpcTransport>(names.base(), 1);
        client->open();
        served = std::dynamic_pointer_cast<IpcTransport>(accepting.get());
        ASSERT_TRUE(served && served->isOpen());
    }

    // Voluntary context switches of the whole process so far: its threads' wake-ups.
    static long WakeUps() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_nvcsw;
    }

    kolt_test::ShmNames names{"own"};
    IpcServerTransport server{names.base(), 1};
    std::shared_ptr<IpcTransport> client;
    std::shared_ptr<IpcTransport> served;
};

TEST_F(OwnPairTest, AnIdleConnectionSleepsUntilPosted) {
    // A reader waits for a message that comes only at the end; meanwhile both heartbeats go on.
    auto reading = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        client->readAll(&byte, 1);
        return byte;
    });
    // The first heartbeats teach each end that the other wakes it; from then on the two heartbeat
    // threads wake for each beat sent and heard (2 + 2 a second each) and the reader not at all, where
    // ticks and polling slices woke them about 700 times a second.
    std::this_thread::sleep_for(600ms);
    const long before = WakeUps();
    std::this_thread::sleep_for(1s);
    const long wakeUps = WakeUps() - before;
    EXPECT_LT(wakeUps, 40);
    // (The client's own isOpen would wait for its read to return.)
    EXPECT_TRUE(served->isOpen());

    // A message still arrives at once.
    const auto sent = Clock::now();
    const uint8_t byte = 42;
    served->write(&byte, 1);
    served->flush();
    ASSERT_EQ(reading.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(reading.get(), 42);
    EXPECT_LT(Clock::now() - sent, 100ms);
}

TEST_F(OwnPairTest, InterruptEndsASleepingReadAndTheSilenceEndsThePeer) {
    auto failure = [](IpcTransport& transport) {
        return std::async(std::launch::async, [&transport] { return ReadFailure(transport); });
    };
    auto servedRead = failure(*served);
    auto clientRead = failure(*client);
    // Long enough for both reads to sleep until posted.
    std::this_thread::sleep_for(600ms);
    const auto interrupted = Clock::now();
    served->interrupt();
    ASSERT_EQ(servedRead.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(servedRead.get(), TTransportException::INTERRUPTED);
    EXPECT_LT(Clock::now() - interrupted, 100ms);
    // The interrupted end beats no more: 1.5 s after its last heartbeat the client ends the connection.
    ASSERT_EQ(clientRead.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(clientRead.get(), TTransportException::END_OF_FILE);
    const auto waited = Clock::now() - interrupted;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 1600ms);
    EXPECT_FALSE(client->isOpen());
}

TEST_F(IpcTransportTest, ClientWithoutServerIsNotOpen) {
    IpcTransport transport(names.base(), 9);
    try {
        transport.open();
        FAIL() << "opened without a server";
    } catch (const TTransportException& error) {
        EXPECT_EQ(error.getType(), TTransportException::NOT_OPEN);
    }
    EXPECT_FALSE(transport.isOpen());
    uint8_t byte;
    try {
        transport.read(&byte, 1);
        FAIL() << "read without a connection";
    } catch (const TTransportException& error) {
        EXPECT_EQ(error.getType(), TTransportException::NOT_OPEN);
        EXPECT_STREQ(error.what(), "Called read on non-open IPC buffer");
    }
}

} // namespace
