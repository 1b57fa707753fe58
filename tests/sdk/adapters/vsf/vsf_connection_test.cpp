// One VSF connection and the event writer on it, over real loopback TCP connections: documents go out
// whole and one at a time, a gone or stalled peer costs neither the process nor a blocked thread, and
// a closed connection's number never carries another softphone's events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/adapters/vsf/vsf_connection.h"
#include "sdk/adapters/vsf/vsf_xml_message.h"
#include "tests/sdk/adapters/vsf/vsf_peer.h"
#include "tests/sdk/adapters/vsf/vsf_test_support.h"
#include "tests/support/keeping_log.h"

namespace {

using kolt_sdk::vsfbridge::VsfConnection;
using kolt_sdk::vsfbridge::internal::CVSFXMLMessage;
using kolt_test::KeepingLog;
using namespace std::chrono_literals;
using vsf_test::MakeTcpPair;

// Everything the socket delivers until the other end is closed.
std::string ReadToEnd(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // An error ends the loop just as an orderly end does, so a reset yields whatever came
        // before it. Tests tell a cut stream by comparing content or length.
        if (n <= 0) return all;
        all.append(buffer, static_cast<size_t>(n));
    }
}

// Bytes waiting on fd right now, without blocking.
std::string Pending(int fd) {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) all.append(buffer, static_cast<size_t>(n));
    return all;
}

TEST(VsfConnectionTest, LongDocumentIsWrittenWhole) {
    // The small receive buffer keeps the peer's window narrow, so the kernel cannot take a long
    // document in one go and the write has to continue in pieces.
    auto pair = MakeTcpPair(4096);
    ASSERT_TRUE(pair.server.valid());
    VsfConnection connection(pair.server.release());
    std::string received;
    // Reading must already be under way when Send starts: the document does not fit in the socket
    // buffers, so without a reader the write would stall. The string is touched by this thread
    // alone until the join.
    std::thread reader([&] { received = ReadToEnd(pair.client.get()); });
    // Far more than the socket buffers take at once: the write goes on after short writes.
    std::string document(8 << 20, 'x');
    // Markers at every 4093rd byte make a lost, repeated or shifted piece visible, which plain 'x'
    // would hide. 4093 % 26 is 11, so the letters run a, l, w, h and go through the whole alphabet
    // before they repeat.
    for (size_t i = 0; i < document.size(); i += 4093) document[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(connection.Send(document), static_cast<ssize_t>(document.size()));
    // ReadToEnd returns only at the end of the stream, so closing has to come before the join.
    connection.Close();
    reader.join();
    // Comparing inside EXPECT_TRUE keeps eight mebibytes out of the failure message; the two sizes
    // stand there instead.
    EXPECT_TRUE(received == document) << received.size() << " of " << document.size() << " bytes";
}

TEST(VsfConnectionTest, DocumentsOfTwoThreadsDoNotInterleave) {
    auto pair = MakeTcpPair(4096);
    ASSERT_TRUE(pair.server.valid());
    VsfConnection connection(pair.server.release());
    constexpr size_t kSize = 200000;
    constexpr int kEach = 20;
    std::string received;
    std::thread reader([&] { received = ReadToEnd(pair.client.get()); });
    auto writer = [&](char fill) {
        std::string document(kSize, fill);
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(connection.Send(document), static_cast<ssize_t>(kSize));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    // Both writers are joined first, since closing under a running Send would cut its document
    // short.
    connection.Close();
    reader.join();
    ASSERT_EQ(received.size(), 2 * kEach * kSize);
    // Which thread's document comes next is left open; only the blocks must be uniform. From
    // position 200000, for example, the first differing byte may stand at 400000 at the earliest.
    // When no differing byte follows, the search gives npos, the largest size_t, which passes too.
    for (size_t at = 0; at < received.size(); at += kSize)
        ASSERT_GE(received.find_first_not_of(received[at], at), at + kSize) << "document at " << at << " is mixed";
}

TEST(VsfConnectionTest, StalledWriteShutsTheConnectionDown) {
    auto pair = MakeTcpPair(4096);
    ASSERT_TRUE(pair.server.valid());
    VsfConnection connection(pair.server.release(), 200ms);
    // The peer never reads.
    auto started = std::chrono::steady_clock::now();
    // Sixteen mebibytes exceed what both socket buffers hold, so Send has to wait for room and
    // gives up when the 200ms passed to the constructor run out.
    EXPECT_EQ(connection.Send(std::string(16 << 20, 'x')), -1);
    // Only the lower limit is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    // The reader of this connection ends as it does when the peer closes.
    char byte;
    // The client end is still open here, so this 0 comes from the shutdown on our own side and not
    // from the peer.
    EXPECT_EQ(connection.Receive(&byte, 1), 0);
    // A connection that was shut down answers -1, while one closed by its owner answers 0. The
    // event writer's log depends on that difference: a warning for the first, silence for the
    // second.
    EXPECT_EQ(connection.Send("later"), -1);
    EXPECT_TRUE(connection.IsOpen()); // shut down, not closed: the owner closes it
}

TEST(VsfConnectionTest, WritingToAGonePeerFailsWithoutSignal) {
    auto pair = MakeTcpPair();
    ASSERT_TRUE(pair.server.valid());
    VsfConnection connection(pair.server.release());
    pair.client.reset();
    char byte;
    // Receive blocks until the peer's end has arrived, so the writes below are sure to come after
    // it.
    ASSERT_EQ(connection.Receive(&byte, 1), 0);
    // The first write may still be taken; the peer's reset makes the later ones fail (with EPIPE,
    // which raises SIGPIPE unless the write says otherwise).
    std::vector<ssize_t> results;
    for (int i = 0; i < 3; ++i) results.push_back(connection.Send("<?xml version=\"1.0\"?><EvtOffHook/>"));
    // Only the last result is fixed, as the number of writes the kernel still accepts may vary.
    // Getting here matters as well: under the default action SIGPIPE would have ended the whole
    // test program.
    EXPECT_EQ(results.back(), -1);
}

TEST(VsfConnectionTest, ClosedConnectionNeverWritesToAReusedNumber) {
    auto pair = MakeTcpPair();
    ASSERT_TRUE(pair.server.valid());
    // The number has to be noted before release(), after which the pair no longer holds it.
    const int number = pair.server.get();
    VsfConnection connection(pair.server.release());
    EXPECT_EQ(connection.Descriptor(), number);
    connection.Close();
    // Closing again must be harmless, because the number may belong to someone else by then.
    connection.Close();
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.Descriptor(), -1);
    // This returns only because Close really ended the stream; the empty text shows that closing
    // wrote nothing.
    EXPECT_EQ(ReadToEnd(pair.client.get()), "");

    // Another connection now holds the same number.
    auto other = MakeTcpPair();
    ASSERT_TRUE(other.server.valid());
    ASSERT_EQ(::dup2(other.server.get(), number), number);
    vsf_test::UniqueFd reused(number);
    EXPECT_EQ(connection.Send("<?xml version=\"1.0\"?><EvtCallEnded/>"), 0);
    char byte;
    EXPECT_EQ(connection.Receive(&byte, 1), 0);
    EXPECT_EQ(Pending(other.client.get()), "");
}

TEST(VsfConnectionTest, CloseWakesABlockedReader) {
    auto pair = MakeTcpPair();
    ASSERT_TRUE(pair.server.valid());
    VsfConnection connection(pair.server.release());
    std::thread reader([&] {
        char buffer[16];
        // Zero or an error will do, since Close may run before or during the call.
        EXPECT_LE(connection.Receive(buffer, sizeof(buffer)), 0);
    });
    // The reader may not have reached recv yet; either way it must come back.
    connection.Close();
    // The join is the real check: a reader left asleep in Receive would hang the test here.
    reader.join();
    EXPECT_EQ(ReadToEnd(pair.client.get()), "");
}

// --- the event writer, read by the VSF client peer ---

class VsfEventWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The peer can connect before Accept is called, because the kernel completes the
        // connection in the listener's queue. The constructor waits for the peer's first line, so
        // Connected() is settled when it returns.
        m_peer = std::make_unique<vsf_test::VsfPeer>(m_listener.Port(), std::vector<std::string>{"--no-answers"});
        ASSERT_TRUE(m_peer->Connected());
        int fd = m_listener.Accept();
        ASSERT_GE(fd, 0);
        // The fixture keeps its own reference besides the one given to the writer, which lets a
        // test close or read the connection underneath it.
        m_connection = std::make_shared<VsfConnection>(fd);
        m_writer = std::make_unique<CVSFXMLMessage>(m_connection, m_log);
    }

    vsf_test::VsfDocument Next() {
        auto document = m_peer->Next();
        EXPECT_TRUE(document.has_value());
        // ASSERT cannot be used in a function that returns a value. The empty document makes the
        // caller's checks fail instead of dereferencing nothing.
        if (!document) return {};
        // The streamed operands are evaluated only on failure, so front() is never called on an
        // empty list.
        EXPECT_TRUE(document->problems.empty()) << document->problems.front() << "\n" << document->text;
        return *document;
    }

    // Members are destroyed from the last to the first: the writer and the connection go before
    // the peer process, and the listener goes last.
    vsf_test::LoopbackListener m_listener;
    std::shared_ptr<KeepingLog> m_log = std::make_shared<KeepingLog>();
    std::unique_ptr<vsf_test::VsfPeer> m_peer;
    std::shared_ptr<VsfConnection> m_connection;
    std::unique_ptr<CVSFXMLMessage> m_writer;
};

TEST_F(VsfEventWriterTest, GreetingHoldsOnlyASuccessCode) {
    m_writer->SendEvtSocketConnecetdXML();
    auto document = Next();
    EXPECT_EQ(document.name, "EvtSocketConnected");
    EXPECT_EQ(document.order, std::vector<std::string>{"ReturnCode"});
    EXPECT_EQ(document.Part("ReturnCode"), "0");
}

TEST_F(VsfEventWriterTest, EventsCarryThePartsOfEarlierEvents) {
    kolt::callcontrol::sdk::DeviceInfo device;
    device.deviceInstanceId = "hs-1";
    device.headsetName = "USB\\VID_1395&PID_0024";
    // 5013 and 36 are the hexadecimal 1395 and 0024 of the headset name, written in decimal.
    device.vendorId = 5013;
    device.productId = 36;

    m_writer->SendEvtInCallAcceptedXML("12ab", "c1", "USB\\VID_1395&PID_0024");
    auto accepted = Next();
    EXPECT_EQ(accepted.name, "EvtInCallAccepted");
    EXPECT_EQ(accepted.order, (std::vector<std::string>{"SFID", "CallID", "HeadsetPath"}));
    // Only the leading digits of the softphone id count: "12ab" becomes 12, and "ab" below, having
    // none, becomes 0.
    EXPECT_EQ(accepted.Part("SFID"), "12");

    m_writer->SendEvtMuteXML("ab", "USB\\VID_1395&PID_0024", false);
    auto unmute = Next();
    EXPECT_EQ(unmute.name, "EvtUnmuteSoftphone");
    EXPECT_EQ(unmute.Part("SFID"), "0");
    // The mute call was given no call id; "c1" is left over from the accepted call, as one writer
    // keeps its parts from event to event.
    EXPECT_EQ(unmute.Part("CallID"), "c1");

    m_writer->SendEvtRedialLastUserXML("0", "7", "other");
    // Each event has to be read even when little of it is checked, or the following Next() would
    // return this one.
    EXPECT_EQ(Next().Part("IDForResponse"), "7");

    m_writer->SendEvtHSConnectedXML(device, "path-arg");
    auto connected = Next();
    EXPECT_EQ(connected.name, "EvtHeadsetConnected");
    // The device's headsetName fills both HeadsetName and HeadsetType, while the path comes from
    // the second argument.
    EXPECT_EQ(connected.Part("HeadsetName"), "USB\\VID_1395&PID_0024");
    EXPECT_EQ(connected.Part("HeadsetType"), "USB\\VID_1395&PID_0024");
    EXPECT_EQ(connected.Part("HeadsetPath"), "path-arg");
    EXPECT_EQ(connected.Part("VendorId"), "5013");
    EXPECT_EQ(connected.Part("ProductId"), "36");

    m_writer->SendEvtCallEndedXML("0", "c1", "path-arg");
    auto ended = Next();
    EXPECT_EQ(ended.name, "EvtCallEnded");
    // The call passes three values, yet eight parts go out: the 7 stems from the redial event and
    // the device parts from the headset event. Their order is fixed by the layout, not by when
    // they were set, so IDForResponse stands before HeadsetPath although the path was set first.
    EXPECT_EQ(ended.order, (std::vector<std::string>{"SFID", "CallID", "IDForResponse", "HeadsetName", "HeadsetType",
                                                     "HeadsetPath", "VendorId", "ProductId"}));
    EXPECT_EQ(ended.Part("IDForResponse"), "7");
    EXPECT_EQ(ended.Part("VendorId"), "5013");

    // An empty or "-1" text leaves its part out of the next document, as the message model does.
    m_writer->SendEvtCallPutOnHoldXML("0", "", "-1");
    auto held = Next();
    EXPECT_EQ(held.name, "EvtCallOnHold");
    // The empty call id and the "-1" path replace "c1" and "path-arg" instead of leaving them in
    // force, so six of the eight parts remain.
    EXPECT_EQ(held.order, (std::vector<std::string>{"SFID", "IDForResponse", "HeadsetName", "HeadsetType", "VendorId",
                                                    "ProductId"}));

    m_writer->SendEvtOnHookXML("3");
    auto onHook = Next();
    EXPECT_EQ(onHook.name, "EvtOnHook");
    EXPECT_EQ(onHook.Part("SFID"), "3");

    // Here the path comes before the call id, unlike in the accepted and ended events. Both parts
    // return after the hold event left them out.
    m_writer->SendEvtCallAcceptedOnOnHookXML("1", "path-2", "c2");
    auto onOffHook = Next();
    EXPECT_EQ(onOffHook.name, "EvtInCallAcceptedOnOffhook");
    EXPECT_EQ(onOffHook.Part("HeadsetPath"), "path-2");
    EXPECT_EQ(onOffHook.Part("CallID"), "c2");
    EXPECT_TRUE(m_log->Lines().empty()) << m_log->Dump();
}

TEST_F(VsfEventWriterTest, GonePeerIsLoggedWithTheCountAndTheProcessLives) {
    m_peer->Close(true);
    ASSERT_TRUE(m_peer->WaitEnd());
    char byte;
    // A reset may show up as an error rather than an end, hence the range. Waiting for it here
    // makes both sends below fail, so the count of warnings can be exactly two.
    ASSERT_LE(m_connection->Receive(&byte, 1), 0);
    m_writer->SendEvtOffHookXML("0", "1", "p");
    m_writer->SendEvtOffHookXML("0", "2", "p");
    EXPECT_EQ(m_log->Count("Returned Bytes: -1", kolt_sdk::logmanager::LOG_WARNING), 2) << m_log->Dump();
}

TEST_F(VsfEventWriterTest, ClosedConnectionSendsAndLogsNothing) {
    m_connection->Close();
    m_writer->SendEvtSocketConnecetdXML();
    m_writer->SendEvtInCallRejectedXML("1", "c1", "p");
    // The peer is asked directly because the fixture's Next() treats a missing document as a
    // failure.
    auto document = m_peer->Next();
    EXPECT_FALSE(document.has_value()) << document->text;
    // Next() gives nullopt on a time-out as well; Ended() proves that the stream was read to its
    // end without a document.
    EXPECT_TRUE(m_peer->Ended());
    EXPECT_TRUE(m_log->Lines().empty()) << m_log->Dump();
}

} // namespace

namespace {

// The VSF client peer itself, as the later bridge tests rely on it: it greets, logs in and writes its
// requests as the desktop client's headset provider does.
TEST(VsfClientPeerTest, TalksAsTheDesktopClientDoes) {
    vsf_test::LoopbackListener listener;
    vsf_test::VsfPeer peer(listener.Port());
    ASSERT_TRUE(peer.Connected());
    int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    auto connection = std::make_shared<VsfConnection>(fd);
    CVSFXMLMessage(connection, nullptr).SendEvtSocketConnecetdXML();

    auto establish = vsf_test::ReadDocumentsUntil(*connection, "ReqEstablishConnection");
    // All documents read up to the named one are returned, so a size of one also shows that
    // nothing else was sent before it.
    ASSERT_EQ(establish.size(), 1u);
    // rfind with position 0 matches only at the very start, so the byte-order mark must come
    // first. The trailing space requires attributes on the root element.
    EXPECT_EQ(establish[0].rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><ReqEstablishConnection ", 0),
              0u)
        << establish[0];
    kolt_sdk::vsfbridge::internal::CXMLMessageObject request;
    request.ParseMessage(establish[0].c_str());
    EXPECT_EQ(request.GetReqID(), "1");
    EXPECT_EQ(request.GetSoftPhoneVendorName(), "quorvalinde SoftwarePhone");
    EXPECT_TRUE(request.IsRedialSupported());
    EXPECT_TRUE(request.IsMuteSupported());
    EXPECT_TRUE(request.IsOffHookSupported());
    EXPECT_NE(establish[0].find("<HoldSupport>Yes</HoldSupport>"), std::string::npos);

    kolt_sdk::vsfbridge::internal::CXMLMessageObject ack;
    ack.SetMessageName("AckEstablishConnection");
    ack.SetRequestId("1");
    // The id handed out here must come back as the softphone id in each later request, while the
    // peer numbers its own requests 1, 2, 3.
    ack.SetSoftPhoneId("7");
    ack.SetReturnCode(kolt_sdk::vsfbridge::RC_SUCCESS);
    std::string text;
    ASSERT_TRUE(ack.GetXmlMessageString(text));
    ASSERT_EQ(connection->Send(text), static_cast<ssize_t>(text.size()));
    auto login = vsf_test::ReadDocumentsUntil(*connection, "ReqSFLoggedIn");
    ASSERT_EQ(login.size(), 1u);
    kolt_sdk::vsfbridge::internal::CXMLMessageObject loggedIn;
    loggedIn.ParseMessage(login[0].c_str());
    EXPECT_EQ(loggedIn.GetMessgeName(), "ReqSFLoggedIn");
    EXPECT_EQ(loggedIn.GetReqID(), "2");
    EXPECT_EQ(loggedIn.GetSoftPhoneID(), "7");

    // The ampersand has to be escaped on the wire and restored by the parser. ReqID and SFID are
    // not given, so the peer adds them.
    peer.SendRequest("ReqIncomingCall", {{"CallID", "c1"}, {"CallerName", "Ann & Bob"}});
    auto incoming = vsf_test::ReadDocumentsUntil(*connection, "ReqIncomingCall");
    ASSERT_EQ(incoming.size(), 1u);
    kolt_sdk::vsfbridge::internal::CXMLMessageObject call;
    call.ParseMessage(incoming[0].c_str());
    EXPECT_EQ(call.GetReqID(), "3");
    EXPECT_EQ(call.GetSoftPhoneID(), "7");
    EXPECT_EQ(call.GetCallID(), "c1");
    EXPECT_EQ(call.GetCallerName(), "Ann & Bob");

    // A mute-state question is answered with the id it carried.
    kolt_sdk::vsfbridge::internal::CXMLMessageObject question;
    question.SetMessageName("EvtGetSFMuteStatus");
    question.SetSoftPhoneIdForResponse("5");
    ASSERT_TRUE(question.GetXmlMessageString(text));
    ASSERT_EQ(connection->Send(text), static_cast<ssize_t>(text.size()));
    auto muteStatus = vsf_test::ReadDocumentsUntil(*connection, "RespSFMuteStatus");
    ASSERT_EQ(muteStatus.size(), 1u);
    // SFID is the peer's own 7 from the login; the 5 is the id taken from the question.
    EXPECT_NE(muteStatus[0].find("<SFID>7</SFID><IDForResponse>5</IDForResponse><Mute>No</Mute>"), std::string::npos)
        << muteStatus[0];

    // Raw bytes arrive as they are, in one piece.
    const std::string raw = std::string("\0<?xml?>", 8) + "<ReqCallEnded></ReqCallEnded>";
    peer.SendRaw(raw);
    std::string received;
    // TCP keeps no message boundaries, so one Receive may return only part of the bytes.
    while (received.size() < raw.size()) {
        char buffer[64];
        ssize_t n = connection->Receive(buffer, sizeof(buffer));
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, raw);

    peer.Close();
    char byte;
    // A 0 instead of a byte also shows that nothing followed the raw bytes.
    EXPECT_EQ(connection->Receive(&byte, 1), 0);
}

} // namespace
