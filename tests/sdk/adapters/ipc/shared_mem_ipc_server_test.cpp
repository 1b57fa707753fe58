// The shared-memory transport against a softphone's IPC client in a process of its own.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>

#include "sdk/adapters/ipc/shared_mem_ipc_server.h"
#include "tests/sdk/adapters/ipc/ipc_test_support.h"
#include "tests/support/ipc_softphone.h"
#include "tests/support/wait_limit.h"

namespace kolt_sdk::internal::secure_ipc_server::shared_mem {
namespace {

namespace bip = boost::interprocess;
namespace defs = secure_ipc::shared_mem;
using kolt_test::Awaiter;
using kolt_test::Bytes;
using kolt_test::FromHex;
using kolt_test::Hex;
using kolt_test::IpcSoftphone;
using kolt_test::IpcWorld;
using kolt_test::SecureLog;
using kolt_test::TestClock;
using kolt_test::Tree;
using namespace std::chrono_literals;

// One call of ClientConnectionStatusChanged. The version is the one agreed in the handshake; a
// departure carries 0, whatever was agreed before.
struct Report {
    ClientId id;
    bool connected;
    int version;
};

// Records the transport's reports, and checks that none comes while this process holds the lock.
class RecordingListener : public ISharedMemIPCServerListener {
public:
    void ClientConnectionStatusChanged(const ClientId& id, bool connected, int version) override {
        m_awaiter.Update([&] { m_reports.push_back({id, connected, version}); });
    }
    void OnMessageReceived(const ClientId& id, const Payload& payload) override {
        // Stored as a string of the payload's exact length, so tests can compare it with text and
        // a zero byte does not cut it short.
        m_awaiter.Update([&] { m_messages.emplace_back(id, std::string(payload.begin(), payload.end())); });
    }

    bool AwaitReports(size_t count, std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        return m_awaiter.Await([&] { return m_reports.size() >= count; }, timeout);
    }
    bool AwaitMessage(const std::string& text, std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        // Searches everything received so far and not just the next message. A text that came
        // earlier satisfies the wait at once, so tests use a different text for each message they
        // wait for.
        return m_awaiter.Await(
            [&] {
                for (const auto& message : m_messages)
                    if (message.second == text) return true;
                return false;
            },
            timeout);
    }
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(m_awaiter.Mutex());
        return m_reports;
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_awaiter.Mutex());
        std::vector<std::string> texts;
        for (const auto& message : m_messages) texts.push_back(message.second);
        return texts;
    }

private:
    Awaiter m_awaiter;
    std::vector<Report> m_reports;
    std::vector<std::pair<ClientId, std::string>> m_messages;
};

// A clock that counts its readings, so a test can wait for cycles to pass without a timer of its own.
class CountingClock {
public:
    int64_t Now() {
        // Counted through the awaiter, so that each reading wakes a test waiting in AwaitReadings.
        // The count goes up just before the time is read.
        m_awaiter.Update([&] { ++m_calls; });
        return m_clock.Now();
    }
    void Set(int64_t millis) { m_clock.Set(millis); }
    secure_ipc::MillisClock Function() {
        // The function keeps a pointer to this clock, so the clock has to outlive any server that
        // was given it. The fixture's clock does, since servers are locals of the tests.
        return [this] { return Now(); };
    }
    // Waits for count more readings: each cycle reads the clock at least once.
    bool AwaitReadings(int count) {
        int target;
        {
            std::lock_guard<std::mutex> lock(m_awaiter.Mutex());
            // The target starts from the count at this moment, so readings made before the call do
            // not help. A test sets the time first and then waits, which leaves the server a
            // chance to act on the new time.
            target = m_calls + count;
        }
        return m_awaiter.Await([&] { return m_calls >= target; });
    }

private:
    TestClock m_clock;
    Awaiter m_awaiter;
    int m_calls = 0;
};

// A view of the segment as another process sees it.
class SegmentView {
public:
    // Opens the segment but never creates it, so it throws when there is none: a test has to start
    // its server first. No access here takes the segment lock.
    SegmentView()
        : m_object(bip::open_only, defs::g_strSharedMemName.c_str(), bip::read_write),
          m_region(m_object, bip::read_write) {}
    uint8_t* Data() { return static_cast<uint8_t*>(m_region.get_address()); }
    size_t Size() const { return m_region.get_size(); }
    // The message slots start at the first byte of the segment, and the client table follows at
    // its own offset. Neither accessor checks the index, so callers stay below kSlotCount and
    // kClientCount.
    defs::stMessage& Slot(size_t i) { return reinterpret_cast<defs::stMessage*>(Data())[i]; }
    defs::stClientEntry& Entry(size_t i) {
        return reinterpret_cast<defs::stClientEntry*>(Data() + defs::kClientTableOffset)[i];
    }

private:
    bip::shared_memory_object m_object;
    bip::mapped_region m_region;
};

Payload Text(const std::string& text) {
    return Payload(text.begin(), text.end());
}

class SharedMemIPCServerTest : public ::testing::Test {
protected:
    std::unique_ptr<CSharedMemIPCServer> StartServer(std::chrono::milliseconds cycle = 50ms) {
        CSharedMemIPCServer::Options options;
        // Servers made here take their time from m_clock, so a test can age heartbeats and lock
        // stamps by setting it. Tests that build their options by hand leave the server its
        // default clock.
        options.clock = m_clock.Function();
        options.cycle = cycle;
        return std::make_unique<CSharedMemIPCServer>(m_listener, m_log, options);
    }
    std::unique_ptr<IpcSoftphone> StartPeer(const Bytes& id) {
        auto peer = std::make_unique<IpcSoftphone>(Hex(id), m_world.KeyPath());
        // The peer is returned even when this fails, so a test then goes on to fail at its next
        // wait.
        EXPECT_TRUE(peer->WaitFor("ready")) << "the peer never claimed its entry";
        return peer;
    }

    IpcWorld m_world;
    CountingClock m_clock;
    SecureLog m_log;
    RecordingListener m_listener;
    const Bytes m_id = kolt_test::RandomBytes(16);
};

TEST_F(SharedMemIPCServerTest, HandshakeAnswersReportsTheVersionAndKeepsTheSegmentOnlyForOlderClients) {
    // The answer names the version that was settled on, not the one requested: V9.9 is brought
    // down to 4, and a request without a readable version counts as 4 too.
    struct Case {
        std::string request;
        std::string answer;
        int version;
    };
    const Case cases[] = {
        {"Connection Request V1.0", "Connection Established V1.0", 1},
        {"Connection Request V2.0", "Connection Established V2.0", 2},
        {"Connection Request V3.0", "Connection Established V3.0", 3},
        {"Connection Request V4.0", "Connection Established V4.0", 4},
        {"Connection Request V9.9", "Connection Established V4.0", 4},
        {"xConnection Requesty", "Connection Established V4.0", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RecordingListener listener;
        // The cases for versions 1 to 3 leave their segment behind, so it is cleared before the
        // next server starts.
        kolt_test::RemoveSegmentAndLock();
        {
            // The scope ends the peer first and then the server, so that the check behind it sees
            // what the server's destructor left.
            CSharedMemIPCServer::Options options;
            options.cycle = 50ms;
            CSharedMemIPCServer server(listener, m_log, options);
            auto peer = StartPeer(m_id);
            peer->Handshake(c.request);
            ASSERT_TRUE(peer->WaitForPlain(c.answer));
            ASSERT_TRUE(listener.AwaitReports(1));
            auto reports = listener.Reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].id, m_id);
            EXPECT_TRUE(reports[0].connected);
            EXPECT_EQ(reports[0].version, c.version);
        }
        // Only a server whose client reached version 4 removes the segment.
        EXPECT_EQ(kolt_test::SegmentExists(), c.version < 4);
    }
    // The log spans all six cases, and three of them settle on version 4: V4.0, V9.9 and the text
    // without a version.
    EXPECT_EQ(m_log.Count("[CSharedMemIPCServer] Remove SecureIPC Shared Memory"), 3);
}

// Whether this process can take the segment lock within a while (a client may hold it for a moment).
bool LockIsFree() {
    // If the server called the listener while holding the lock, it could not release it before the
    // callback returned. All tries would then fail until the deadline, and the result would be
    // false. A client's short hold ends long before that.
    bip::named_semaphore lock(bip::open_only, defs::g_strSharedMemLockName.c_str());
    auto deadline = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (lock.try_wait()) {
            // The try took the semaphore, so it has to be given back at once, or this process
            // would block the server and the clients itself.
            lock.post();
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Takes the lock in every report, as slow adapter work would keep the server from releasing it.
class LockProbingListener : public RecordingListener {
public:
    void ClientConnectionStatusChanged(const ClientId& id, bool connected, int version) override {
        // The lock is probed before the report is recorded. Once a test sees the report, its probe
        // is already in the count. The bool adds 0 or 1.
        m_free += LockIsFree();
        RecordingListener::ClientConnectionStatusChanged(id, connected, version);
    }
    void OnMessageReceived(const ClientId& id, const Payload& payload) override {
        m_free += LockIsFree();
        RecordingListener::OnMessageReceived(id, payload);
    }
    int Free() const { return m_free.load(); }

private:
    std::atomic<int> m_free{0};
};

TEST_F(SharedMemIPCServerTest, TheListenerHearsOfEverythingWithTheLockReleased) {
    LockProbingListener listener;
    // The server is declared after the listener, so it is destroyed first and cannot report to a
    // listener that is gone.
    CSharedMemIPCServer::Options options;
    options.cycle = 50ms;
    CSharedMemIPCServer server(listener, m_log, options);
    auto peer = StartPeer(m_id);
    peer->Handshake("Connection Request V4.0");
    peer->SendRaw("a message");
    peer->Command("leave");
    ASSERT_TRUE(listener.AwaitReports(2));
    ASSERT_TRUE(listener.AwaitMessage("a message"));
    // Three callbacks in all, each with the lock free: the handshake, the message and the
    // departure.
    EXPECT_EQ(listener.Free(), 3);
}

TEST_F(SharedMemIPCServerTest, ARepeatedHandshakeIsReportedAndAnsweredAgain) {
    auto server = StartServer();
    auto peer = StartPeer(m_id);
    peer->Handshake("Connection Request V2.0");
    // The first answer is awaited before the request is repeated, so the two exchanges do not run
    // into each other.
    ASSERT_TRUE(peer->WaitForPlain("Connection Established V2.0"));
    peer->Handshake("Connection Request V2.0");
    ASSERT_TRUE(peer->WaitForPlain("Connection Established V2.0"));
    ASSERT_TRUE(m_listener.AwaitReports(2));
    for (const auto& report : m_listener.Reports()) EXPECT_EQ(report.version, 2);
}

TEST_F(SharedMemIPCServerTest, TheDisconnectTextEndsTheClientAndAnyLongerTextIsAMessage) {
    auto server = StartServer();
    auto peer = StartPeer(m_id);
    // One character more than the disconnect text. A comparison by prefix would take this for a
    // departure, so the match has to be on the whole text.
    peer->SendRaw(defs::g_strConnectionDisconnected + "!");
    ASSERT_TRUE(m_listener.AwaitMessage(defs::g_strConnectionDisconnected + "!"));
    EXPECT_TRUE(m_listener.Reports().empty());

    peer->Command("leave");
    ASSERT_TRUE(peer->WaitFor("left"));
    // This client never shook hands, and its leaving is reported nevertheless. So a listener can
    // hear of a departure without ever having heard of the connection.
    ASSERT_TRUE(m_listener.AwaitReports(1));
    auto report = m_listener.Reports()[0];
    EXPECT_EQ(report.id, m_id);
    EXPECT_FALSE(report.connected);
    EXPECT_EQ(report.version, 0);
    EXPECT_TRUE(m_log.Has("[CSharedMemIPCServer] Reset client connection list in shared mem"));
    SegmentView view;
    // The only client has left, so no entry of the table may still be marked as used.
    for (size_t i = 0; i < defs::kClientCount; ++i) EXPECT_EQ(view.Entry(i).inUse, 0) << i;
}

TEST_F(SharedMemIPCServerTest, AClientSilentForMoreThan5000MsIsDroppedWithItsRecords) {
    auto server = StartServer();
    auto peer = StartPeer(m_id);
    // A record of the client still waiting for another party.
    const Bytes other = kolt_test::RandomBytes(16);
    // Nobody reads for the other party, so this record stays in its slot until the server drops
    // its sender.
    peer->Command("record", "\"receiver\": \"" + Hex(other) + "\", \"length\": 3, \"hex\": \"616263\"");
    ASSERT_TRUE(peer->WaitFor("written"));
    peer->Command("stop_heartbeat");
    auto stopped = peer->WaitFor("heartbeat_stopped");
    ASSERT_TRUE(stopped);
    // The clock is set relative to the last heartbeat the peer really wrote, so the limit is
    // tested to the millisecond, whatever time the steps before it took.
    const int64_t lastBeat = stopped->get<int64_t>("stamp");

    m_clock.Set(lastBeat + 5000);
    // Two round trips: the cycle of the first and every report it made are through.
    peer->SendRaw("ping 1");
    ASSERT_TRUE(m_listener.AwaitMessage("ping 1"));
    peer->SendRaw("ping 2");
    ASSERT_TRUE(m_listener.AwaitMessage("ping 2"));
    EXPECT_TRUE(m_listener.Reports().empty()) << "5000 ms of silence is still alive";

    // The limit is exclusive: at an age of 5000 the client was still alive, at 5001 it is not.
    m_clock.Set(lastBeat + 5001);
    ASSERT_TRUE(m_listener.AwaitReports(1));
    auto report = m_listener.Reports()[0];
    EXPECT_EQ(report.id, m_id);
    EXPECT_FALSE(report.connected);
    EXPECT_EQ(report.version, 0);
    EXPECT_EQ(m_log.Count("Client not alive : " + FormatClientId(m_id)), 1);
    SegmentView view;
    // A record is removed with its sender, although its receiver never read it. Otherwise departed
    // clients would use up the slots bit by bit.
    for (size_t i = 0; i < defs::kSlotCount; ++i) EXPECT_EQ(view.Slot(i).state, 0) << "slot " << i;
    for (size_t i = 0; i < defs::kClientCount; ++i) EXPECT_EQ(view.Entry(i).inUse, 0) << "entry " << i;
}

TEST_F(SharedMemIPCServerTest, AStaleLockIsRebuiltAfter2000MsByOneServerOnly) {
    // Standing still from before the stamp: a test thread held back after it must not age the lock.
    m_clock.Set(secure_ipc::SteadyMillis());
    auto first = StartServer();
    // Both servers share one clock, log and listener, so the counts below cover the two together.
    auto second = StartServer(); // another party on the same segment
    auto peer = StartPeer(m_id);
    peer->Command("hold");
    auto held = peer->WaitFor("held");
    ASSERT_TRUE(held);
    const int64_t stamp = held->get<int64_t>("stamp");

    // An age of exactly 2000 is not stale yet. Twenty readings give the cycles time to pass
    // without a recovery.
    m_clock.Set(stamp + 2000);
    ASSERT_TRUE(m_clock.AwaitReadings(20));
    EXPECT_EQ(m_log.Count("Secure IPC shared mem lock recovery start"), 0);

    m_clock.Set(stamp + 2001);
    ASSERT_TRUE(m_clock.AwaitReadings(20));
    // Both servers run past the limit, but the one that rebuilds the lock must leave it in a state
    // that the other no longer takes for stale. A second recovery could pull the lock away from a
    // new holder.
    EXPECT_EQ(m_log.Count("Secure IPC shared mem lock recovery start"), 1) << m_log.Dump();

    // The rebuilt lock carries the traffic again.
    auto other = std::make_unique<IpcSoftphone>(Hex(kolt_test::RandomBytes(16)), m_world.KeyPath());
    // The first peer never gives up its hold, so the traffic is tried with a client started after
    // the recovery.
    ASSERT_TRUE(other->WaitFor("ready"));
    other->SendRaw("after recovery");
    EXPECT_TRUE(m_listener.AwaitMessage("after recovery"));
}

// The lock's age against a party that takes the lock and stamps it while the age is being measured
// (the measuring thread paused between its two readings): the clock callback plays that party.
TEST(SharedMemLockTest, AStampWrittenWhileTheAgeIsMeasuredIsNotStale) {
    // The stamp starts at 1000. Read at 3000 it is 2000 old and still valid, at 3001 it is 2001
    // old and stale. In the third case it becomes 3000 during the measurement, so the true age is
    // 1. A check that relied on the stamp it read before the clock would get 2001 and take the
    // lock from its new holder.
    struct Case {
        const char* what;
        int64_t now;
        std::optional<int64_t> stampedMeanwhile;
        bool stale;
    };
    const Case cases[] = {
        {"2000 ms old", 3000, std::nullopt, false},
        {"2001 ms old", 3001, std::nullopt, true},
        {"taken and stamped just now", 3001, 3000, false},
    };
    IpcWorld world;
    SecureLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // std::atomic_ref demands this alignment of the object it refers to, which can be stricter
        // than that of a plain int64_t.
        alignas(std::atomic_ref<int64_t>::required_alignment) int64_t stamp = 1000; // the previous holder's
        secure_ipc::CSecureIPCSharedMemLock lock(defs::g_strSharedMemLockName, log, [&] {
            // Runs inside the lock's own clock reading, so the new stamp lands at the same point
            // of the measurement each time, with no second thread and no timing.
            if (c.stampedMeanwhile) std::atomic_ref<int64_t>(stamp).store(*c.stampedMeanwhile);
            return c.now;
        });
        EXPECT_EQ(lock.ShouldResetSharedMemLock(std::atomic_ref<int64_t>(stamp)), c.stale);
    }
}

// A holder killed with the lock costs the traffic the lock's 2000 ms by the clock and then the first
// cycle at most, whatever the machine's load: the clock stands still from before the holder stamps,
// and the cycles are counted by their readings of it.
TEST_F(SharedMemIPCServerTest, AClientKilledWhileHoldingTheLockHoldsTheTrafficFor2000MsAndOneCycle) {
    m_clock.Set(secure_ipc::SteadyMillis()); // no later than the holder's stamp
    auto server = StartServer();
    // Without an entry of its own: no heartbeat of it is judged while the clock is set.
    auto peer = std::make_unique<IpcSoftphone>(Hex(m_id), m_world.KeyPath(), std::vector<std::string>{"--no-claim"});
    ASSERT_TRUE(peer->WaitFor("ready"));
    auto holder = std::make_unique<IpcSoftphone>(Hex(kolt_test::RandomBytes(16)), m_world.KeyPath(),
                                                 std::vector<std::string>{"--no-claim"});
    holder->Command("hold");
    auto held = holder->WaitFor("held");
    ASSERT_TRUE(held);
    const int64_t stamp = held->get<int64_t>("stamp");
    // A killed process never posts the semaphore, so only the lock's age can free it.
    holder->Kill();
    // Queuing does not need the segment lock: the call succeeds while the dead holder still has
    // it, and the message waits for a cycle that can write it.
    ASSERT_TRUE(server->SendMessage(m_id, Text("served again")));

    const std::string sent = "[CSharedMemIPCServer] send data to Shared Mem";
    const std::string recovery = "Secure IPC shared mem lock recovery start";
    m_clock.Set(stamp + 2000);
    ASSERT_TRUE(m_clock.AwaitReadings(20));
    // The message was accepted but is still queued, because at an age of 2000 no cycle may take
    // the lock over.
    EXPECT_EQ(m_log.Count(sent), 0);
    EXPECT_EQ(m_log.Count(recovery), 0);

    // A cycle that finds the lock stale reads the clock four times up to the send and once more after
    // it; one cycle may be under way with its readings taken.
    m_clock.Set(stamp + 2001);
    ASSERT_TRUE(m_clock.AwaitReadings(5));
    EXPECT_EQ(m_log.Count(recovery), 1) << m_log.Dump();
    // Already sent after those few readings: the cycle that rebuilds the lock goes on to send and
    // does not leave the message to the next one.
    EXPECT_EQ(m_log.Count(sent), 1);
    EXPECT_TRUE(peer->WaitForPlain("served again"));
}

TEST_F(SharedMemIPCServerTest, PayloadsUpTo1023BytesGoOutAndLongerOnesAreRefused) {
    auto server = StartServer();
    auto peer = StartPeer(m_id);
    // The limit for sending is 1023 bytes, one less than the 1024 accepted from a client's record.
    const std::string longest(1023, 'x');
    EXPECT_TRUE(server->SendMessage(m_id, Text(longest)));
    auto message = peer->WaitFor("message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->get<int>("length"), 1023);
    // The server signs its records with a fixed address, given here as the hex of its characters.
    EXPECT_EQ(message->get<std::string>("sender"),
              Hex(Bytes(defs::g_strServerAddress.begin(), defs::g_strServerAddress.end())));

    EXPECT_FALSE(server->SendMessage(m_id, Text(longest + "x")));
    EXPECT_EQ(m_log.Count("[CSharedMemIPCServer-SendMessage]Can't send, buffer size exceeds fixed maximum message size",
                          secure_ipc::LEVEL_WARNING),
              1);
}

TEST_F(SharedMemIPCServerTest, WithEverySlotTakenARecordIsDroppedOnceAndNotRetried) {
    auto server = StartServer();
    auto peer = StartPeer(m_id);
    const Bytes other = kolt_test::RandomBytes(16);
    // A hundred records for a receiver that does not exist fill the slots, and as nobody reads
    // them, they stay there.
    peer->Command("record", "\"receiver\": \"" + Hex(other) + "\", \"length\": 1, \"hex\": \"00\", \"count\": 100");
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(peer->WaitFor("written")) << i;

    // True only means that the message was queued. That there is no free slot comes out later, in
    // the cycle that tries to write it.
    EXPECT_TRUE(server->SendMessage(m_id, Text("no room")));
    const std::string full = "[CSharedMemIPCServer-SendDataToClient] Can't send, message queue is full.";
    ASSERT_TRUE(m_clock.AwaitReadings(20));
    // Several cycles have passed, and there is still one warning: a record without a slot is
    // thrown away and not tried again with each cycle.
    EXPECT_EQ(m_log.Count(full, secure_ipc::LEVEL_WARNING), 1);
    // A message is not expected, so the wait is kept short; at the usual limit, a passing test
    // would spend all of it here.
    EXPECT_FALSE(peer->WaitFor("message", nullptr, 100ms));
}

TEST_F(SharedMemIPCServerTest, ClientRecordsOfUpTo1024BytesAreReadAndLongerLengthFieldsDropped) {
    auto server = StartServer();
    auto peer = StartPeer(m_id); // never shakes hands: its records are delivered all the same
    // Only the length field is too large, the record itself carries 16 bytes. The server must
    // judge the field before it copies anything, or it would read past the end of the record.
    peer->Command("record", "\"length\": 2000, \"hex\": \"" + Hex(Bytes(16, 'a')) + "\"");
    peer->Command("record", "\"length\": 1024, \"hex\": \"" + Hex(Bytes(1024, 'b')) + "\"");
    ASSERT_TRUE(m_listener.AwaitMessage(std::string(1024, 'b')));
    // The oversized record was written first and has left no message of its own.
    EXPECT_EQ(m_listener.Messages().size(), 1u);
    EXPECT_EQ(m_log.CountPrefix("[CSharedMemIPCServer-ReadClientDataFromSharedMemory] Dropped a record of 2000 bytes",
                                secure_ipc::LEVEL_WARNING),
              1);
}

TEST_F(SharedMemIPCServerTest, AnExistingSegmentIsResizedAndKeepsItsContents) {
    {
        bip::shared_memory_object object(bip::create_only, defs::g_strSharedMemName.c_str(), bip::read_write);
        // Deliberately smaller than the server needs. The object outlives this scope, as shared
        // memory stays until it is removed by name.
        object.truncate(4096);
        bip::mapped_region region(object, bip::read_write);
        // Four bytes that read as 7 on a little-endian machine. They lie at the start of the
        // segment, which is the state of slot 0.
        std::memcpy(region.get_address(), "\x07\x00\x00\x00", 4);
    }
    auto server = StartServer();
    EXPECT_TRUE(m_log.Has("Message Queue shared mem: Opened"));
    SegmentView view;
    EXPECT_EQ(view.Size(), defs::kSegmentSize);
    // The value survives only if the server grows the segment and zeroes nothing that was there,
    // since other processes may already be using it.
    EXPECT_EQ(view.Slot(0).state, 7);
}

TEST_F(SharedMemIPCServerTest, ANewSegmentStartsZeroedAndOpenToEveryUser) {
    auto server = StartServer();
    EXPECT_TRUE(m_log.Has("Message Queue shared mem: Created"));
    struct stat info {};
    // On Linux, shared memory objects appear as files in /dev/shm, so stat can show their mode.
    ASSERT_EQ(::stat(("/dev/shm/" + defs::g_strSharedMemName).c_str(), &info), 0);
    // Creating with 0666 is not enough for this: a umask of 022 would cut it to 0644 and keep
    // clients of other users from writing.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    SegmentView view;
    ASSERT_EQ(view.Size(), defs::kSegmentSize);
    // The server's own stamps are the only bytes it has written.
    for (size_t i = 0; i < defs::kServerHeartbeatOffset; ++i) ASSERT_EQ(view.Data()[i], 0) << i;
}

TEST_F(SharedMemIPCServerTest, WithoutASegmentTheServerRefusesToQueue) {
    std::filesystem::create_directory("/dev/shm/" +
                                      defs::g_strSharedMemName); // opening it fails otherwise than missing
    {
        auto server = StartServer();
        EXPECT_FALSE(server->HasSegment());
        EXPECT_EQ(m_log.CountPrefix("Exception on shared memory open/create:", secure_ipc::LEVEL_WARNING), 1);
        // Refused at once: without a segment, a queued message could never be written.
        EXPECT_FALSE(server->SendMessage(m_id, Text("nowhere")));
    }
    // The name has to be free again, or the tests that follow could not create their segment. The
    // server is already gone by then, as its scope has ended.
    std::filesystem::remove("/dev/shm/" + defs::g_strSharedMemName);
}

} // namespace
} // namespace kolt_sdk::internal::secure_ipc_server::shared_mem
