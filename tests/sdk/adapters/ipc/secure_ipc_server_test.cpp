// The secure IPC server against softphone IPC clients in processes of their own: handshake versions and
// their keys, encrypted JSON both ways, size limits, departures, teardown and concurrent senders.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/adapters/ipc/secure_ipc_server.h"
#include "tests/support/ipc_softphone.h"
#include "tests/sdk/adapters/ipc/ipc_test_support.h"

namespace kolt_sdk::internal::secure_ipc_server {
namespace {

using namespace secure_ipc_messages;
using namespace std::chrono_literals;
using kolt_test::Awaiter;
using kolt_test::Bytes;
using kolt_test::Hex;
using kolt_test::IpcSoftphone;
using kolt_test::IpcWorld;
using kolt_test::SecureLog;
using kolt_test::Tree;

// The server reports while the test body runs, so both callbacks change their lists through
// m_awaiter and the getters return copies taken under its mutex. A test can therefore keep using a
// returned list while further reports arrive.
class RecordingListener : public ISecureIPCServerListener {
public:
    void OnClientConnectionStatusChanged(const ClientId& id, bool connected) override {
        m_awaiter.Update([&] { m_reports.emplace_back(id, connected); });
    }
    void OnMessageReceived(const ClientId& id, const CIPCMessage& message) override {
        m_awaiter.Update([&] { m_messages.emplace_back(id, message); });
    }
    // Waits for at least count reports, so an extra one does not make the wait fail. A test that
    // needs an exact number has to check the list itself.
    bool AwaitReports(size_t count) {
        return m_awaiter.Await([&] { return m_reports.size() >= count; });
    }
    bool AwaitMessages(size_t count) {
        return m_awaiter.Await([&] { return m_messages.size() >= count; });
    }
    std::vector<std::pair<ClientId, bool>> Reports() {
        std::lock_guard<std::mutex> lock(m_awaiter.Mutex());
        return m_reports;
    }
    std::vector<std::pair<ClientId, CIPCMessage>> Messages() {
        std::lock_guard<std::mutex> lock(m_awaiter.Mutex());
        return m_messages;
    }

private:
    Awaiter m_awaiter;
    std::vector<std::pair<ClientId, bool>> m_reports;
    std::vector<std::pair<ClientId, CIPCMessage>> m_messages;
};

CIPCMessage LoginStatus(bool loggedIn) {
    CIPCMessage message(MSG_SP_LOGIN_STATUS);
    message.m_bLoginStatus = loggedIn;
    return message;
}

// The server is handed references to the fixture's log and listener, while each test holds the
// server in a local. The local goes away at the end of the test body, before these members do; a
// server kept in a member would have to be declared after them.
class SecureIPCServerTest : public ::testing::Test {
protected:
    std::shared_ptr<CSecureIPCServer> StartServer() {
        shared_mem::CSharedMemIPCServer::Options options;
        options.cycle = 50ms;
        return std::make_shared<CSecureIPCServer>(m_listener, m_log, options);
    }
    // A client that has shaken hands with the request.
    std::unique_ptr<IpcSoftphone> Connect(const Bytes& id, const std::string& request, const std::string& answer = "") {
        // Waits for "ready" before sending anything, then for a text that starts with the expected
        // answer. By default that is the part which the answers to all versions share, so
        // "Connection Established V2.0" matches as well as V4.0. A failed step is only recorded,
        // since ASSERT cannot be used in a function that returns a value; the caller gets the peer
        // either way.
        auto peer = std::make_unique<IpcSoftphone>(Hex(id), m_world.KeyPath());
        EXPECT_TRUE(peer->WaitFor("ready"));
        peer->Handshake(request);
        EXPECT_TRUE(peer->WaitFor("message", [&](const Tree& t) {
            return t.get("plain", "").rfind(answer.empty() ? "Connection Established" : answer, 0) == 0;
        }));
        return peer;
    }
    // The next decrypted message the peer got, as its JSON members.
    static std::optional<Tree> NextJson(IpcSoftphone& peer) {
        // Messages without JSON members, such as the plain handshake answer, are skipped. The
        // optional lookup comes first because get_child throws when the path is missing.
        auto message = peer.WaitFor(
            "message", [](const Tree& t) { return t.get_child_optional("json") && !t.get_child("json").empty(); });
        if (!message) return std::nullopt;
        return message->get_child("json");
    }

    IpcWorld m_world;
    SecureLog m_log;
    RecordingListener m_listener;
};

TEST_F(SecureIPCServerTest, EveryVersionGetsACipherThatBothSidesShare) {
    struct Case {
        std::string request;
        std::string logged;
    };
    // The first three requests each have a log line of their own version group. V4.0 joins the
    // V3.0 group, and so does a text that merely contains the request words and names no version
    // at all.
    const Case cases[] = {{"Connection Request V1.0", "IPC version 1 client connected"},
                          {"Connection Request V2.0", "IPC version 2 client connected"},
                          {"Connection Request V3.0", "IPC version 3 or higher client connected"},
                          {"Connection Request V4.0", "IPC version 3 or higher client connected"},
                          {"xConnection Requesty", "IPC version 3 or higher client connected"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A server that met an older client leaves its segment behind, and the next one would open
        // it with its old contents. Each case therefore starts from nothing.
        kolt_test::RemoveSegmentAndLock();
        // A log and a listener for each case let the count of 1 and the first report speak for
        // this request alone. They are declared before the server, so they outlive it.
        SecureLog log;
        RecordingListener listener;
        shared_mem::CSharedMemIPCServer::Options options;
        options.cycle = 50ms;
        auto server = std::make_shared<CSecureIPCServer>(listener, log, options);
        const Bytes id = kolt_test::RandomBytes(16);
        auto peer = Connect(id, c.request);
        // Connect returns once the client has its answer, which says nothing about how far the
        // listener's report has come. Hence a wait of its own.
        ASSERT_TRUE(listener.AwaitReports(1));
        EXPECT_EQ(listener.Reports()[0], std::make_pair(id, true));
        EXPECT_EQ(log.Count(c.logged), 1) << log.Dump();

        EXPECT_TRUE(server->SendMessage(id, LoginStatus(true)));
        // The peer works out its key by itself from its id and the key file, so readable JSON
        // here, and a readable call id in the other direction below, prove that both sides hold
        // the same key.
        auto json = NextJson(*peer);
        ASSERT_TRUE(json);
        EXPECT_EQ(json->get("MessageId", ""), "MSG_SP_LOGIN_STATUS");
        EXPECT_EQ(json->get("Status", ""), "true");

        peer->SendJson(R"({"MessageId": "MSG_INCOMING_CALL", "CallId": "c-1"})");
        ASSERT_TRUE(listener.AwaitMessages(1));
        auto [from, message] = listener.Messages()[0];
        EXPECT_EQ(from, id);
        EXPECT_EQ(message.m_event, MSG_INCOMING_CALL);
        EXPECT_EQ(message.m_strCallId, "c-1");
    }
}

TEST_F(SecureIPCServerTest, VersionOneClientsShareTheirKeyAndVersionTwoClientsDoNot) {
    auto server = StartServer();
    // Connects two clients with different random ids, one after the other, and sends both the same
    // text. With equal plaintext and an equal starting vector, a difference between the two
    // ciphertexts can only come from the key.
    auto sealedFor = [&](const std::string& request) {
        std::vector<std::string> sealed;
        for (int i = 0; i < 2; ++i) {
            const Bytes id = kolt_test::RandomBytes(16);
            auto peer = Connect(id, request);
            EXPECT_TRUE(server->SendMessage(id, LoginStatus(false)));
            auto message = peer->WaitFor("message", [](const Tree& t) { return !t.get_child("json").empty(); });
            EXPECT_TRUE(message);
            // The hex member holds the bytes as they travelled, not the decrypted text. A missing
            // message adds an empty string, so the result keeps its two entries and the caller can
            // index it.
            sealed.push_back(message ? message->get("hex", "") : "");
        }
        return sealed;
    };
    auto v1 = sealedFor("Connection Request V1.0");
    EXPECT_EQ(v1[0], v1[1]); // same key, same zero vector
    auto v2 = sealedFor("Connection Request V2.0");
    EXPECT_NE(v2[0], v2[1]);
    // An empty string from a missing message would also differ from a real ciphertext, so the
    // inequality alone is not enough.
    EXPECT_FALSE(v2[0].empty());
}

TEST_F(SecureIPCServerTest, ARepeatedHandshakeIsReportedTwiceAndKeepsTheFirstCipher) {
    auto server = StartServer();
    const Bytes id = kolt_test::RandomBytes(16);
    auto peer = Connect(id, "Connection Request V2.0");
    peer->Handshake("Connection Request V2.0");
    // The second report marks the repeated handshake as handled. Counting before it could miss a
    // second key being made.
    ASSERT_TRUE(m_listener.AwaitReports(2));
    EXPECT_EQ(m_log.Count("Generate encryption key for new client: 1"), 1);
    EXPECT_TRUE(server->SendMessage(id, LoginStatus(true)));
    // Had the repeat replaced the cipher on one side only, the peer could no longer read this
    // message.
    auto json = NextJson(*peer);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->get("Status", ""), "true");
}

TEST_F(SecureIPCServerTest, APayloadBeforeTheHandshakeIsDropped) {
    auto server = StartServer();
    const Bytes id = kolt_test::RandomBytes(16);
    IpcSoftphone peer(Hex(id), m_world.KeyPath());
    ASSERT_TRUE(peer.WaitFor("ready"));
    // The content does not matter: with no cipher for this id, the server has nothing to decrypt
    // it with.
    peer.SendRaw("sealed or not");
    peer.Handshake("Connection Request V4.0");
    ASSERT_TRUE(m_listener.AwaitReports(1)); // the handshake came after the payload
    EXPECT_EQ(m_log.Count("[CSecureIPCServer] Cryptor instance not found for the client to decrypt the message",
                          secure_ipc::LEVEL_TRACE),
              1);
    // The dropped payload is not kept for later either: the handshake that follows does not bring
    // it to the listener.
    EXPECT_TRUE(m_listener.Messages().empty());
}

TEST_F(SecureIPCServerTest, A1007ByteTextGoesOutAndA1008ByteTextIsRefused) {
    auto server = StartServer();
    const Bytes id = kolt_test::RandomBytes(16);
    auto peer = Connect(id, "Connection Request V4.0");
    secure_ipc::CJsonMessageUtil util(m_log);
    CIPCMessage presence(MSG_SP_PRESENCE);
    // The length of the JSON around an empty presence text. Each 'p' adds exactly one byte, so
    // 1007 - bare of them make a text of 1007 bytes; the assertion below confirms it.
    const size_t bare = util.MessageToJsonStr(presence).size();
    presence.m_strPresence = std::string(1007 - bare, 'p');
    ASSERT_EQ(util.MessageToJsonStr(presence).size(), 1007u);
    EXPECT_TRUE(server->SendMessage(id, presence));
    auto message = peer->WaitFor("message", [](const Tree& t) { return !t.get_child("json").empty(); });
    ASSERT_TRUE(message);
    // Padding fills the last 16-byte block: 1007 bytes gain one and become 1008, which is 63
    // blocks and within the transport's limit of 1023.
    EXPECT_EQ(message->get<int>("length"), 1008);
    EXPECT_EQ(message->get_child("json").get("Presence", ""), presence.m_strPresence);

    // At 1008 bytes the text already ends on a block boundary, so the padding is a whole block
    // more and the ciphertext has 1024 bytes, one over the limit. The refusal thus comes from the
    // transport and not from the cipher.
    presence.m_strPresence += "p";
    EXPECT_FALSE(server->SendMessage(id, presence));
    EXPECT_EQ(m_log.Count("[CSharedMemIPCServer-SendMessage]Can't send, buffer size exceeds fixed maximum message size",
                          secure_ipc::LEVEL_WARNING),
              1);
}

TEST_F(SecureIPCServerTest, ADepartedClientLosesItsCipher) {
    auto server = StartServer();
    const Bytes id = kolt_test::RandomBytes(16);
    auto peer = Connect(id, "Connection Request V4.0");
    server->DisconnectClient(id);
    EXPECT_TRUE(peer->WaitForPlain("Connection Disconnected"));
    peer->Command("leave");
    // The handshake made the first report, so the departure is the second, at index 1.
    ASSERT_TRUE(m_listener.AwaitReports(2));
    EXPECT_EQ(m_listener.Reports()[1], std::make_pair(id, false));
    // This check does not wait, so the cipher has to be removed and the removal logged before the
    // listener is told of the departure. Swapping the two in the server would make this test fail
    // at random.
    EXPECT_TRUE(m_log.Has("Remove cryptor engine from the list on connection status removed"));
    EXPECT_FALSE(server->SendMessage(id, LoginStatus(true)));
    EXPECT_TRUE(m_log.Has("[CSecureIPCServer] Cryptor instance not found for the client to encrypt the message"));
}

TEST_F(SecureIPCServerTest, WithoutKeyMaterialNoCipherIsMadeAndPayloadsAreDropped) {
    // The peer keeps a usable copy of the key file, so it can still seal its messages. What is
    // missing is missing on the server's side alone.
    const std::string copy = m_world.KeyPath() + ".peer";
    std::filesystem::copy_file(m_world.KeyPath(), copy);
    // Has to happen before the server starts: the warning is expected as soon as StartServer
    // returns.
    std::filesystem::remove(m_world.KeyPath());
    auto server = StartServer();
    EXPECT_EQ(m_log.CountPrefix("Secure IPC key material", secure_ipc::LEVEL_WARNING), 1);

    const Bytes id = kolt_test::RandomBytes(16);
    IpcSoftphone peer(Hex(id), copy);
    ASSERT_TRUE(peer.WaitFor("ready"));
    peer.Handshake("Connection Request V4.0");
    // The handshake is plain text and belongs to the transport, so it is answered and reported
    // even though no cipher can be made. Only payloads suffer.
    ASSERT_TRUE(peer.WaitForPlain("Connection Established V4.0"));
    ASSERT_TRUE(m_listener.AwaitReports(1));
    EXPECT_FALSE(server->SendMessage(id, LoginStatus(true)));
    peer.SendJson(R"({"MessageId": "MSG_END_CALL", "CallId": "c"})");
    peer.SendRaw("ping");
    // Both payloads reach the secure layer and go no further.
    EXPECT_TRUE(
        m_log.AwaitCount("[CSecureIPCServer] Cryptor instance not found for the client to decrypt the message", 2));
    EXPECT_TRUE(m_listener.Messages().empty());
    // Still the one warning from the start: neither the handshake nor the payloads add another.
    EXPECT_EQ(m_log.CountPrefix("Secure IPC key material"), 1);

    // Its departure finds no cipher to remove and is passed on all the same.
    peer.Command("leave");
    ASSERT_TRUE(m_listener.AwaitReports(2));
    EXPECT_EQ(m_listener.Reports()[1], std::make_pair(id, false));
    EXPECT_FALSE(m_log.Has("Remove cryptor engine from the list on connection status removed"));
}

TEST_F(SecureIPCServerTest, TheProcessWideInstanceLastsUntilDestroyed) {
    SecureLog other;
    auto first = CSecureIPCServer::GetInstance(m_listener, m_log);
    // A second call returns the existing instance, whatever log it is given.
    EXPECT_EQ(CSecureIPCServer::GetInstance(m_listener, other), first);
    EXPECT_EQ(first->GetVersion(), "1.9.0.4393");
    first->DestroyInstance();
    // Neither check waits, so DestroyInstance must not return before the transport's destructor
    // has run to its end.
    EXPECT_TRUE(m_log.Has("[CSharedMemIPCServer] destructor end"));
    EXPECT_TRUE(m_log.Has("[CSecureIPCServer] DestroyInstance completed"));
    // The handle is still in use after the destruction. Calls through it must find the transport
    // gone and give up: this one with a trace line, SendMessage with false.
    first->DisconnectClient(kolt_test::RandomBytes(16));
    EXPECT_TRUE(m_log.Has("[CSecureIPCServer] Shared memory is not availble. Unable to disconnect client",
                          secure_ipc::LEVEL_TRACE));
    EXPECT_FALSE(first->SendMessage(kolt_test::RandomBytes(16), LoginStatus(true)));

    auto second = CSecureIPCServer::GetInstance(m_listener, other);
    EXPECT_NE(second, first);
    // The instance belongs to the process, but it was given this test's listener and log. It has
    // to go before they do.
    second->DestroyInstance();
}

TEST_F(SecureIPCServerTest, FourSendersWhileClientsJoinAndLeave) {
    auto server = StartServer();
    std::mutex idsMutex;
    std::vector<Bytes> ids;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        // s is captured by value because the loop variable changes while the threads run;
        // everything else is shared by reference.
        senders.emplace_back([&, s] {
            CIPCMessage message(MSG_HS_ACCEPT_CALL);
            message.m_strCallId = "sender " + std::to_string(s);
            while (!stop.load()) {
                std::vector<Bytes> now;
                {
                    // The ids are copied under the mutex and the sending is done without it, so a
                    // slow send does not hold up the main thread when it adds or removes an id.
                    std::lock_guard<std::mutex> lock(idsMutex);
                    now = ids;
                }
                // SendMessage's bool counts as 0 or 1, so sent holds the number of accepted
                // messages.
                for (const auto& id : now) sent += server->SendMessage(id, message);
                // Paced near the slots' pace, so the queue stays short.
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<IpcSoftphone>> peers;
        for (int p = 0; p < 2; ++p) {
            const Bytes id = kolt_test::RandomBytes(16);
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                // The id is published before its client exists, so the senders address it while it
                // has no cipher and run into the moment when its cipher is made.
                ids.push_back(id);
            }
            peers.push_back(Connect(id, p ? "Connection Request V2.0" : "Connection Request V1.0"));
        }
        for (auto& peer : peers) {
            auto json = NextJson(*peer);
            ASSERT_TRUE(json);
            EXPECT_EQ(json->get("MessageId", ""), "MSG_HS_ACCEPT_CALL");
            peer->Command("leave");
            EXPECT_TRUE(peer->WaitFor("left"));
        }
        std::lock_guard<std::mutex> lock(idsMutex);
        // Each round adds two ids and removes the oldest: the list goes from 1 to 2 to 3 stale
        // ids, so the share of sends that find no cipher grows with the rounds.
        ids.erase(ids.begin()); // one left id stays addressed: its messages find no cipher
    }
    // stop is set only afterwards, so SendMessage calls overlap with the teardown and must come
    // back with a result, not touch a transport that is gone.
    server->DestroyInstance(); // senders still at work
    stop = true;
    for (auto& sender : senders) sender.join();
    EXPECT_GT(sent.load(), 0);
}

} // namespace
} // namespace kolt_sdk::internal::secure_ipc_server
