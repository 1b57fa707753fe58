// The call helpers of the test PBX driver (tests/support/test_pbx.h), exercised with hand-written
// softphones: a plain websocket client of the test that logs in and registers, not our client.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/test_pbx.h"
#include "tests/support/wait_limit.h"

namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

// The fixture starts the PBX with this password and HandPhone::Register hashes the same constant
// into its login digest, so the two ends agree only while both use it.
constexpr const char* kPassword = "pbx-password-helpers";
constexpr const char* kProduct = "hand phone";

// Gives lower-case hex, two digits for each byte and so 64 characters. The "%02x" keeps the
// leading zero: byte 0x0a becomes "0a", not "a", which would shorten the digest.
std::string Sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // Two digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// A softphone of the test: one websocket to the PBX, the challenge login and "Register".
class HandPhone {
public:
    // The TCP connect and the websocket upgrade are both synchronous, so nothing has to run the
    // io_context here. Failures come back as false, not as exceptions.
    bool Open(int port) {
        beast::error_code ec;
        beast::get_lowest_layer(ws).connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
        if (ec) return false;
        ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
        return !ec;
    }

    // Three exchanges in strict order: the challenge, the login that depends on it, then the
    // registration. Each step reads exactly one message, so another message arriving in place of
    // the expected answer makes the result false. A reply that is not JSON throws instead.
    bool Register(const std::string& sip) {
        Send(R"({"mt":"AppChallenge"})");
        auto challenge = Receive();
        if (!challenge) return false;
        std::string value = json::parse(*challenge).at("challenge").get<std::string>();
        std::string guid = "guid-" + sip;
        // The fields are joined by colons in a fixed order: app, domain, sip, guid, dn, challenge,
        // password. For "alice" that is "phone:example.test:alice:guid-alice:alice:", then the
        // challenge, a colon and the password. The name stands twice because it is sent both as
        // "sip" and as "dn"; changing a field of the login below means changing it here too.
        std::string digest =
            Sha256Hex("phone:example.test:" + sip + ":" + guid + ":" + sip + ":" + value + ":" + kPassword);
        Send(json{{"mt", "AppLogin"},
                  {"app", "phone"},
                  {"domain", "example.test"},
                  {"sip", sip},
                  {"guid", guid},
                  {"dn", sip},
                  {"digest", digest}}
                 .dump());
        auto login = Receive();
        if (!login || !json::parse(*login).value("ok", false)) return false;
        // "src" twice, as a softphone writes it
        Send(R"({"mt":"Register","src":"registration","hw":"hw-)" + sip +
             R"(","versionId":"16r1 sr6  [1611053]","productId":")" + kProduct +
             R"(","flags":"RECONNECT","api":"PbxSignal","src":"registration"})");
        auto result = Receive();
        return result && json::parse(*result).value("mt", "") == "RegisterResult";
    }

    // Sends one text frame. The write is given no error code, so a broken connection throws out of
    // the test body.
    void Send(const std::string& text) {
        ws.text(true);
        ws.write(boost::asio::buffer(text));
    }

    // The call id is the one this connection knows the call by; the other leg of a relayed call
    // has its own.
    void SendCall(int call, const json& sig) {
        // the envelope's keys in their order (json objects sort theirs)
        Send(R"({"mt":"Signaling","call":)" + std::to_string(call) + R"(,"sig":)" + sig.dump() +
             R"(,"api":"PbxSignal","src":"registration"})");
    }

    // The next message; none after the time (the websocket is then unusable).
    std::optional<std::string> Receive(std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code error;
        // The read is asynchronous only so that it can be given a time limit. Its handler writes
        // to locals of this method through references, so it must have run before the method
        // returns.
        ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            error = ec;
            done = true;
        });
        // An io_context that has run out of work stays stopped. Without the restart, the second
        // Receive on this phone would return from run_for at once with nothing read.
        io.restart();
        io.run_for(timeout);
        if (!done) {
            // Cancelling only makes the pending read complete with an error; the second run is
            // what executes its handler while buffer, done and error still exist. Returning before
            // that would leave a handler pointing into a dead stack frame.
            beast::get_lowest_layer(ws).cancel();
            io.restart();
            io.run();
            return std::nullopt;
        }
        if (error) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

    // The next call message: its call id and "sig"; call -1 when none came.
    std::pair<int, json> ReceiveCall() {
        // Messages of other kinds are dropped on the way to the next "Signaling" one. Each Receive
        // starts a fresh time limit, so the total wait can exceed a single one.
        for (;;) {
            auto text = Receive();
            if (!text) return {-1, json()};
            json message = json::parse(*text);
            if (message.value("mt", "") == "Signaling") return {message.at("call").get<int>(), message.at("sig")};
        }
    }

private:
    // Must be declared before the websocket, which is constructed on it and has to be destroyed
    // first.
    boost::asio::io_context io;
    beast::websocket::stream<tcp::socket> ws{io};
};

// A UDP socket on 127.0.0.1 standing for a softphone's media.
class Udp {
public:
    // Binding with port 0 lets the kernel pick a free port, and getsockname then reads back which
    // one it was. The tests put that port into the channels they offer, so that the PBX knows
    // where to send.
    Udp() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Bounds recv to five seconds, so that missing media ends in -1 instead of a hanging test.
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Udp() { close(fd); }
    // The destructor closes the descriptor; a copy would close it a second time.
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    // The payload type of the next RTP packet; -1 when none came.
    int ReceivePayloadType() {
        unsigned char packet[2048];
        ssize_t length = recv(fd, packet, sizeof packet, 0);
        // An RTP header has at least 12 bytes and carries version 2 in the top two bits of its
        // first byte. The mask drops the marker bit, so a second byte of 0x80 still reads as
        // payload type 0. A timeout gives length -1 and fails the first test.
        return length >= 12 && (packet[0] >> 6) == 2 ? packet[1] & 0x7F : -1;
    }

    void SendRtp(int toPort, int payloadType) {
        // 0x80 is version 2 without padding, extension or sources; the sequence number, timestamp,
        // SSRC and payload stay zero. 160 bytes are 20 ms of G.711 at 8000 samples a second.
        unsigned char packet[12 + 160] = {0x80, static_cast<unsigned char>(payloadType)};
        Send(toPort, packet, sizeof packet);
    }

    // One RFC 4733 packet (payload type 101) of that event.
    void SendTelephoneEvent(int toPort, int code, uint32_t timestamp, bool end, int duration) {
        // The sequence number is zero in every packet, so the timestamp is what sets one key press
        // apart from the next. After the 12-byte header come the event code, the end bit with
        // volume 10, and the duration in timestamp units, high byte first. With end set and a
        // duration of 800 the last three bytes are 0x8A, 0x03, 0x20.
        unsigned char packet[16] = {0x80,
                                    101,
                                    0,
                                    0,
                                    static_cast<unsigned char>(timestamp >> 24),
                                    static_cast<unsigned char>(timestamp >> 16),
                                    static_cast<unsigned char>(timestamp >> 8),
                                    static_cast<unsigned char>(timestamp),
                                    0,
                                    0,
                                    0,
                                    1,
                                    static_cast<unsigned char>(code),
                                    static_cast<unsigned char>((end ? 0x80 : 0) | 10),
                                    static_cast<unsigned char>(duration >> 8),
                                    static_cast<unsigned char>(duration)};
        Send(toPort, packet, sizeof packet);
    }

    void Send(int toPort, const unsigned char* packet, std::size_t length) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(toPort));
        sendto(fd, packet, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    int fd = -1;
    // In host byte order, as Offer writes it into JSON; 0 until the constructor has bound the
    // socket.
    int port = 0;
};

// Any coder not named in the chain gets payload type 0, which is the one for G711u. Every channel
// and the ICE candidate carry the same port, since one socket takes them all. The rate is 8000 for
// G722 too, because its RTP clock runs at 8000 although it samples at 16000.
json Offer(int port, const std::vector<std::string>& coders) {
    json ch = json::array();
    for (const auto& coder : coders)
        ch.push_back({{"coder", coder},
                      {"rate", 8000},
                      {"pt", coder == "G722"    ? 9
                             : coder == "G711A" ? 8
                             : coder == "DTMF"  ? 101
                                                : 0},
                      {"xmit", 20},
                      {"recv", 20},
                      {"addr", "127.0.0.1"},
                      {"port", port}});
    // The brace depth decides the JSON type: a list of string-keyed pairs becomes an object, and
    // the additional pair of braces around the candidate makes it an array of one object. ICE
    // requires at least 4 characters for the user fragment and 22 for the password, which these
    // values just meet.
    return {{"source", "REMOTE"},
            {"ch", ch},
            {"audio_rtcp_mux", true},
            {"audio_ice",
             {{"usr", "abcd"},
              {"pwd", std::string(22, 'p')},
              {"fingerprint", "sha-256 AA"},
              {"candidate",
               {{{"foundation", "1"}, {"addr", "127.0.0.1"}, {"rtp", port}, {"rtp_prio", 1}, {"type", "HOST"}}}}}}};
}

json SetupMessage(const json& cd, const std::string& confId = "0123456789abcdef0123456789abcdef") {
    // cd names the called party, either {"num": ...} or {"sip": ...}. No "cg" is set: the caller's
    // identity that the called phone sees is added by the PBX. Port 40000 only fills the offer; a
    // test that exchanges media replaces "channels" with a port of its own.
    return {{"type", "setup"},
            {"cd", cd},
            {"channel", -1},
            {"complete", true},
            {"channels_cmd", "PROPOSAL"},
            {"channels", Offer(40000, {"G722", "G711A"})},
            {"fty", {{{"type", "video_capabilities"}, {"multivideo", true}}, {{"type", "reconnect_init"}}}},
            {"confId", confId},
            {"sourceInfo", std::string(kProduct) + " 1611053"}};
}

class TestPbxCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // the hand phones send RTP in the clear
        ASSERT_TRUE(pbx.Start(kPassword, false, {"--media-plain"}));
        // carol is given no number, and the transfer test relies on that: she is shown to bob by
        // her SIP name alone, while bob is shown with number and name.
        ASSERT_TRUE(pbx.SetNumber("alice", "201"));
        ASSERT_TRUE(pbx.SetNumber("bob", "202"));
    }

    // Registers a hand phone; its connection id at the PBX.
    int Register(HandPhone& phone, const std::string& sip) {
        // The CONNECT event is taken right after the socket opens and before the login, so that
        // phones registered one after another each get their own id. From "CONNECT 2", substr(8)
        // leaves "2".
        if (!phone.Open(pbx.port)) return -1;
        std::string line = pbx.Event("CONNECT ");
        if (line.empty() || !phone.Register(sip)) return -1;
        return std::stoi(line.substr(8));
    }

    // Calls from `from` to `to` (a SIP name) on that call id until the far end connects; the far
    // call id, -1 on failure.
    int Connect(HandPhone& from, int call, HandPhone& to, const std::string& sip) {
        // The order is fixed: the caller gets call_proc, the far phone gets the setup under its
        // own call id and answers, then the caller gets conn. Any other call message in between,
        // an alert for instance, makes this return -1.
        from.SendCall(call, SetupMessage({{"sip", sip}}));
        if (from.ReceiveCall().second.value("type", "") != "call_proc") return -1;
        int far = to.ReceiveCall().first;
        to.SendCall(far, {{"type", "conn"}, {"channels_cmd", "SELECT"}, {"channels", Offer(40001, {"G722"})}});
        return from.ReceiveCall().second.value("type", "") == "conn" ? far : -1;
    }

    TestPbxPeer pbx;
};

TEST_F(TestPbxCallsTest, RelayedCallEndsOnBothLegsWithTheCause) {
    HandPhone alice, bob;
    int aliceId = Register(alice, "alice"), bobId = Register(bob, "bob");
    ASSERT_GT(aliceId, 0);
    ASSERT_GT(bobId, 0);
    alice.SendCall(4, SetupMessage({{"num", "202"}}));
    auto report = pbx.NextSetup();
    EXPECT_EQ(report.id, aliceId);
    EXPECT_EQ(report.call, 4);
    EXPECT_TRUE(report.ok) << report.detail;
    // The far leg has a call id assigned by the PBX, 65536 here, unrelated to the 4 that alice
    // chose. Each phone must be addressed by the id of its own leg.
    EXPECT_EQ(pbx.Route(aliceId, 4), "reg " + std::to_string(bobId) + " 65536");
    auto [far, setup] = bob.ReceiveCall();
    ASSERT_EQ(far, 65536);
    // alice's setup carried no "cg"; both fields come from her registration and the number given
    // in SetUp.
    EXPECT_EQ(setup["cg"], (json{{"num", "201"}, {"sip", "alice"}}));
    bob.SendCall(far, {{"type", "alert"}});
    EXPECT_EQ(pbx.CallMessage(bobId, far, "alert"), R"({"type":"alert"})");
    // call_proc was queued ahead of the relayed alert, so it has to be read off first.
    EXPECT_EQ(alice.ReceiveCall().first, 4); // call_proc
    auto [call, alert] = alice.ReceiveCall();
    EXPECT_EQ(call, 4);
    EXPECT_EQ(alert["type"], "alert");
    // Released by bob under 65536; the cause must show on both legs, and the message must reach
    // alice under her id 4.
    bob.SendCall(far, {{"type", "rel"}, {"cau", {{"num", 17}}}});
    EXPECT_EQ(pbx.Ended(aliceId, 4), 17);
    EXPECT_EQ(pbx.Ended(bobId, far), 17);
    auto [relCall, rel] = alice.ReceiveCall();
    EXPECT_EQ(relCall, 4);
    EXPECT_EQ(rel, (json{{"type", "rel"}, {"cau", {{"num", 17}}}}));
}

TEST_F(TestPbxCallsTest, WrongSetupIsReportedWithItsDetail) {
    HandPhone alice;
    int aliceId = Register(alice, "alice");
    ASSERT_GT(aliceId, 0);
    // Capital hex digits are the only departure from the default setup, so the detail can name
    // nothing but confId.
    alice.SendCall(5, SetupMessage({{"sip", "ring"}}, "0123456789ABCDEF0123456789ABCDEF"));
    auto report = pbx.NextSetup();
    EXPECT_EQ(report.call, 5);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.detail, R"(confId "0123456789ABCDEF0123456789ABCDEF")");
    // The report does not stop the call: it is still routed to "ring".
    EXPECT_EQ(pbx.Route(aliceId, 5), "ring");
}

TEST_F(TestPbxCallsTest, PbxCallsARegistrationWithMediaOfItsOwn) {
    HandPhone alice;
    int aliceId = Register(alice, "alice");
    ASSERT_GT(aliceId, 0);
    // The second argument is a run of JSON members without enclosing braces.
    int far = pbx.CallRegistration(aliceId, R"("coders": ["G711u"], "cg": {"num": "300"})");
    ASSERT_EQ(far, 65536);
    auto [call, setup] = alice.ReceiveCall();
    ASSERT_EQ(call, far);
    EXPECT_EQ(setup["cg"], (json{{"num", "300"}}));
    EXPECT_EQ(setup["channels"]["ch"][0]["coder"], "G711u");
    // The PBX's own media port, taken from the candidate in its offer; the test's RTP goes there
    // further down.
    int peerPort = setup["channels"]["audio_ice"]["candidate"][0]["rtp"].get<int>();
    Udp media;
    EXPECT_EQ(json::parse(pbx.Media(aliceId, far))["sent"], 0); // nothing before the answer
    // The answer tells the PBX the port of the test's socket. Media may flow only from here on,
    // which is why "sent" was checked before it.
    alice.SendCall(far, {{"type", "conn"}, {"channels_cmd", "SELECT"}, {"channels", Offer(media.port, {"G711u"})}});
    EXPECT_EQ(media.ReceivePayloadType(), 0);
    media.SendRtp(peerPort, 0);
    EXPECT_EQ(pbx.FirstRtp(aliceId, far), 0);
    json stats = json::parse(pbx.Media(aliceId, far));
    EXPECT_EQ(stats["coder"], "G711u");
    // Exactly the one packet sent above.
    EXPECT_EQ(stats["received"], 1);
    EXPECT_EQ(stats["target"], "127.0.0.1:" + std::to_string(media.port));
    ASSERT_TRUE(pbx.Release(aliceId, far, 31));
    auto [relCall, rel] = alice.ReceiveCall();
    EXPECT_EQ(relCall, far);
    EXPECT_EQ(rel, (json{{"type", "rel"}, {"cau", {{"num", 31}}}}));
    EXPECT_EQ(pbx.Ended(aliceId, far), 31);
    // far + 1 is a call that does not exist, and its media report is an empty string.
    EXPECT_EQ(pbx.Media(aliceId, far + 1), "");
}

TEST_F(TestPbxCallsTest, ScriptedNumberIsAnsweredByTheTest) {
    HandPhone alice;
    int aliceId = Register(alice, "alice");
    ASSERT_GT(aliceId, 0);
    // The quote inside the number checks escaping: the number travels within JSON text both in the
    // script command and in the setup, and must match after decoding.
    ASSERT_TRUE(pbx.Script("5\"00"));
    alice.SendCall(6, SetupMessage({{"num", "5\"00"}}));
    EXPECT_EQ(pbx.Route(aliceId, 6), "script");
    EXPECT_EQ(alice.ReceiveCall().second["type"], "call_proc");
    // The PBX has sent call_proc by itself; what follows on the call is written by the test, here
    // an alert.
    ASSERT_TRUE(pbx.SendCallMessage(aliceId, 6, R"({"type": "alert", "ag": {"num": "500"}})"));
    auto [call, alert] = alice.ReceiveCall();
    EXPECT_EQ(call, 6);
    EXPECT_EQ(alert, (json{{"type", "alert"}, {"ag", {{"num", "500"}}}}));
}

TEST_F(TestPbxCallsTest, AnswerPeerReportsDigitsOnceAndStopsItsRtpOnCommand) {
    HandPhone alice;
    int aliceId = Register(alice, "alice");
    ASSERT_GT(aliceId, 0);
    Udp media;
    json setup = SetupMessage({{"num", "answer"}});
    // Replaces the placeholder port with the live socket and adds DTMF, so that the peer can
    // answer with telephone events as its second channel.
    setup["channels"] = Offer(media.port, {"G711u", "DTMF"});
    alice.SendCall(4, setup);
    // value() throws on anything but an object, so a default (null) json would not do as the
    // starting value.
    json conn = json::object();
    // Accepts up to two messages, such as call_proc, ahead of the answer.
    for (int i = 0; i < 3 && conn.value("type", "") != "conn"; ++i) conn = alice.ReceiveCall().second;
    ASSERT_EQ(conn.value("type", ""), "conn");
    EXPECT_EQ(conn["channels"]["ch"][1]["coder"], "DTMF");
    int peerPort = conn["channels"]["audio_ice"]["candidate"][0]["rtp"].get<int>();
    // "7" with its end sent three times, then "#"
    media.SendTelephoneEvent(peerPort, 7, 1000, false, 160);
    // The repeated end packets share timestamp 1000 and so belong to one key press, which must be
    // reported once. The next press is recognised by its timestamp, 2000; event code 11 is "#".
    for (int i = 0; i < 3; ++i) media.SendTelephoneEvent(peerPort, 7, 1000, true, 800);
    for (int i = 0; i < 3; ++i) media.SendTelephoneEvent(peerPort, 11, 2000, true, 800);
    EXPECT_EQ(pbx.NextDigit(aliceId, 4), "7");
    EXPECT_EQ(pbx.NextDigit(aliceId, 4), "#");
    // A short wait here shows that the repeats produced no third digit.
    EXPECT_EQ(pbx.NextDigit(aliceId, 4, 300), "");
    EXPECT_EQ(json::parse(pbx.Media(aliceId, 4))["digits"], "7#");
    EXPECT_EQ(media.ReceivePayloadType(), 0);
    ASSERT_TRUE(pbx.SetRtp(aliceId, 4, false));
    json stats = json::parse(pbx.Media(aliceId, 4));
    EXPECT_FALSE(stats["sending"].get<bool>());
    ASSERT_TRUE(pbx.SetRtp(aliceId, 4, true));
    EXPECT_TRUE(json::parse(pbx.Media(aliceId, 4))["sending"].get<bool>());
    EXPECT_FALSE(pbx.SetRtp(aliceId, 5, false)); // no peer on that call
}

TEST_F(TestPbxCallsTest, TransferJoinsTheFarLegsAndControlsReachTheCall) {
    HandPhone alice, bob, carol;
    int aliceId = Register(alice, "alice"), bobId = Register(bob, "bob"), carolId = Register(carol, "carol");
    ASSERT_GT(carolId, 0);
    // The declarators are evaluated left to right, so bob's call is connected before carol's
    // begins. Both belong to alice, under 4 and 5.
    int toBob = Connect(alice, 4, bob, "bob"), toCarol = Connect(alice, 5, carol, "carol");
    ASSERT_GT(toBob, 0);
    ASSERT_GT(toCarol, 0);
    ASSERT_TRUE(pbx.SendControl(aliceId, 4, "DTMF_DIGIT", R"({"digit": "5"})"));
    auto [controlCall, control] = alice.ReceiveCall();
    EXPECT_EQ(controlCall, 4);
    EXPECT_EQ(control,
              (json{{"type", "facility"},
                    {"fty", {{{"type", "quorvalinde_remote_control"}, {"control", "DTMF_DIGIT"}, {"digit", "5"}}}}}));
    // A transfer takes two steps: ct_identify on one call returns an id, and ct_initiate on the
    // other call quotes it. The reply must therefore be read before the second message can be
    // built.
    alice.SendCall(4, {{"type", "facility"}, {"fty", {{{"type", "ct_identify"}}}}});
    auto [identified, result] = alice.ReceiveCall();
    EXPECT_EQ(identified, 4);
    int id = result["fty"][0]["id"].get<int>();
    alice.SendCall(5, {{"type", "facility"}, {"fty", {{{"type", "ct_initiate"}, {"id", id}}}}});
    // The leg behind the identified call comes first, then the one behind the call that initiated
    // the transfer.
    EXPECT_EQ(pbx.ServiceEvent("JOIN"), "reg " + std::to_string(bobId) + " " + std::to_string(toBob) + " reg " +
                                            std::to_string(carolId) + " " + std::to_string(toCarol));
    // Each far phone keeps its call id and is told who it now talks to.
    auto [bobCall, bobComplete] = bob.ReceiveCall();
    EXPECT_EQ(bobCall, toBob);
    EXPECT_EQ(bobComplete["fty"][0]["remote"], (json{{"sip", "carol"}}));
    auto [carolCall, carolComplete] = carol.ReceiveCall();
    EXPECT_EQ(carolCall, toCarol);
    EXPECT_EQ(carolComplete["fty"][0]["remote"], (json{{"num", "202"}, {"sip", "bob"}}));
    // alice drops out: both of her calls end, though neither she nor the far phones sent a
    // release.
    EXPECT_EQ(pbx.Ended(aliceId, 4), 16);
    EXPECT_EQ(pbx.Ended(aliceId, 5), 16);
}

TEST_F(TestPbxCallsTest, ClosingMessageReachesTheFarLegOfALostConnection) {
    HandPhone alice;
    int aliceId = Register(alice, "alice");
    ASSERT_GT(aliceId, 0);
    // Must be set before bob's connection is lost, since it is what the PBX then passes to alice.
    ASSERT_TRUE(pbx.SetClosingMessage(R"({"type": "disc", "cau": {"num": 41}})"));
    // Declared outside the block because both the close event and the checks come after bob is
    // gone.
    int bobId = -1, far = -1;
    {
        HandPhone bob;
        bobId = Register(bob, "bob");
        far = Connect(alice, 4, bob, "bob");
        ASSERT_GT(far, 0);
    } // bob's websocket goes without a close frame
    // 1006 is the websocket code for a connection that ended without a close frame; it is only
    // reported locally, never sent by a peer.
    EXPECT_EQ(pbx.Event("CLOSED " + std::to_string(bobId)), "CLOSED " + std::to_string(bobId) + " 1006");
    auto [call, disc] = alice.ReceiveCall();
    EXPECT_EQ(call, 4);
    EXPECT_EQ(disc, (json{{"type", "disc"}, {"cau", {{"num", 41}}}}));
    // A "disc" does not end the call, so waiting briefly for its end must give -1.
    EXPECT_EQ(pbx.Ended(aliceId, 4, 200), -1); // the call stays until a release
    alice.SendCall(4, {{"type", "rel"}});
    // The release carries no "cau", which is reported as cause 0.
    EXPECT_EQ(pbx.Ended(aliceId, 4), 0);
}

} // namespace
