// The framing in server mode, over a socket the test drives (the webserver's handler stands in as
// the socket there), and the frame coder itself.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "client/service/websocketclient.h"
#include "tests/support/fake_socket.h"

namespace {

class Recorder : public UWebsocketClient {
public:
    void WebsocketConnectComplete(IWebsocketClient*) override { connected = true; }
    void WebsocketCloseComplete(IWebsocketClient*, int r) override {
        closed = true;
        reason = r;
    }
    void WebsocketSendResult(IWebsocketClient*) override { sendResults++; }
    void WebsocketRecvResult(IWebsocketClient*, void* data, size_t length, bool text, bool isFragment) override {
        received.push_back({data ? std::string(static_cast<char*>(data), length) : "", text, isFragment, !data});
    }
    void* WebsocketRecvBuffer(IWebsocketClient*, size_t length) override {
        asked.push_back(length);
        onDemand.resize(length);
        return onDemand.data();
    }
    void WebsocketRecvCanceled(IWebsocketClient*, void* b) override { canceled.push_back(b); }

    struct Message {
        std::string data;
        bool text;
        bool isFragment;
        bool nullBuffer;
    };
    bool connected = false;
    bool closed = false;
    int reason = -1;
    int sendResults = 0;
    std::vector<Message> received;
    std::vector<size_t> asked;
    std::vector<char> onDemand;
    std::vector<void*> canceled;
};

class ServerMode : public ::testing::Test {
protected:
    void SetUp() override {
        client.reset(IWebsocketClient::Create(nullptr, &user, &provider, nullptr, nullptr, nullptr, 0));
        client->Connect(WEBSOCKET_SERVER_MODE_URI);
    }
    void TearDown() override {
        if (!user.closed) {
            client->Cancel();
            socket().FinishShutdown();
        }
        EXPECT_TRUE(user.closed);
        client.reset();
    }
    FakeSocket& socket() { return provider.socket; }
    // The peer's bytes: handed over as far as receives ask for them, the rest kept for later.
    void Feed(const std::string& bytes = "") {
        pending += bytes;
        pending.erase(0, socket().Deliver(pending));
    }
    void Recv(size_t size = 4096) {
        buffer.resize(size);
        client->Recv(buffer.data(), buffer.size());
    }
    // The close frame this side sent: code and text.
    std::pair<int, std::string> SentClose() {
        const auto& s = socket().sends;
        for (size_t i = 0; i + 1 < s.size(); i++)
            if (s[i].size() >= 2 && static_cast<uint8_t>(s[i][0]) == 0x88) {
                const std::string& p = s[i + 1];
                int code = p.size() >= 2 ? (static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1])) : -1;
                return {code, p.size() > 2 ? p.substr(2) : ""};
            }
        return {-1, ""};
    }

    Recorder user;
    FakeSocketProvider provider;
    std::unique_ptr<IWebsocketClient> client;
    std::vector<char> buffer;
    std::string pending;
};

TEST_F(ServerMode, ConnectsAtOnceAndUnmasksFrames) {
    EXPECT_TRUE(user.connected);
    Recv();
    socket().Deliver(client_frame(0x81, "Hello"));
    ASSERT_EQ(user.received.size(), 1u);
    EXPECT_EQ(user.received[0].data, "Hello");
    EXPECT_TRUE(user.received[0].text);
    EXPECT_FALSE(user.received[0].isFragment);
}

TEST_F(ServerMode, FramesWaitForTheReceive) {
    Feed(client_frame(0x81, "wait"));
    EXPECT_TRUE(user.received.empty());
    EXPECT_EQ(pending.size(), 4u); // the masked payload is not read yet
    Recv();
    Feed();
    ASSERT_EQ(user.received.size(), 1u);
    EXPECT_EQ(user.received[0].data, "wait");
    Recv();
    Recv(); // a second receive while one is pending ends the connection in server mode
    EXPECT_EQ(SentClose(), std::make_pair(1000, std::string("Normal shutdown")));
    Feed(client_frame(0x88, std::string("\x03\xE8", 2)));
    ASSERT_TRUE(socket().shutdownRequested);
    socket().FinishShutdown();
    EXPECT_EQ(user.reason, WS_CLOSE_RECV_PENDING);
}

TEST_F(ServerMode, FragmentsAndOnDemandBuffers) {
    client->Recv(nullptr, 0);
    Feed(client_frame(0x01, "ab") + client_frame(0x00, "cd") + client_frame(0x80, ""));
    ASSERT_EQ(user.received.size(), 1u);
    EXPECT_EQ(user.asked, std::vector<size_t>{2});
    client->Recv(nullptr, 0);
    Feed();
    ASSERT_EQ(user.received.size(), 2u);
    client->Recv(nullptr, 0);
    Feed();
    ASSERT_EQ(user.received.size(), 3u);
    EXPECT_EQ(user.received[0].data, "ab");
    EXPECT_TRUE(user.received[0].isFragment);
    EXPECT_TRUE(user.received[0].text);
    EXPECT_EQ(user.received[1].data, "cd");
    EXPECT_TRUE(user.received[1].text); // a continuation of a text message
    // an empty final continuation that waited for its receive still ends the message
    EXPECT_TRUE(user.received[2].nullBuffer);
    EXPECT_FALSE(user.received[2].isFragment);
    Recv();
    Feed(client_frame(0x82, "next"));
    ASSERT_EQ(user.received.size(), 4u);
    EXPECT_FALSE(user.received[3].text);
}

TEST_F(ServerMode, SendsHeaderAndPayloadUnmasked) {
    client->Send("hi", 2, true);
    ASSERT_EQ(socket().sends.size(), 2u);
    EXPECT_EQ(socket().sends[0], std::string("\x81\x02", 2));
    EXPECT_EQ(socket().sends[1], "hi");
    socket().AnswerSends();
    EXPECT_EQ(user.sendResults, 1);
    std::string big(70000, 'z');
    client->Send(big.data(), big.size(), false);
    ASSERT_EQ(socket().sends.size(), 2u + 10u);
    EXPECT_EQ(socket().sends[2], std::string("\x02\x7E\x40\x00", 4));
    EXPECT_EQ(socket().sends[4], std::string("\x00\x7E\x40\x00", 4));
    EXPECT_EQ(socket().sends[10], std::string("\x80\x7E\x11\x70", 4));
    EXPECT_EQ(socket().sends[11].size(), 70000u - 4 * 16384u);
    socket().AnswerSends();
    EXPECT_EQ(user.sendResults, 2);
}

TEST_F(ServerMode, PingIsAnsweredWithItsData) {
    Recv();
    socket().Deliver(client_frame(0x89, "beat"));
    ASSERT_EQ(socket().sends.size(), 2u);
    EXPECT_EQ(socket().sends[0], std::string("\x8A\x04", 2));
    EXPECT_EQ(socket().sends[1], "beat");
    // the answer delays no user send result of its own
    socket().AnswerSends();
    EXPECT_EQ(user.sendResults, 0);
    socket().Deliver(client_frame(0x81, "after"));
    ASSERT_EQ(user.received.size(), 1u);
}

TEST_F(ServerMode, ProtocolErrors) {
    struct Case {
        std::string bytes;
        int code;
        const char* text;
        int reason;
        size_t buffer;
    } cases[] = {
        {"\x81\x05Hello", 1002, "Received an unmasked frame from client", WS_CLOSE_PROTOCOL_ERROR, 4096},
        {client_frame(0x80, "x"), 1002, "Frame / protocol error", WS_CLOSE_PROTOCOL_ERROR, 4096},
        {client_frame(0x01, "a") + client_frame(0x89, ""), 1002, "Frame / protocol error", WS_CLOSE_PROTOCOL_ERROR,
         4096},
        {client_frame(0x01, "a") + client_frame(0x81, "b"), 1002, "Frame / protocol error", WS_CLOSE_PROTOCOL_ERROR,
         4096},
        {client_frame(0x09, ""), 1002, "Frame / protocol error", WS_CLOSE_PROTOCOL_ERROR, 4096},
        {client_frame(0x89, std::string(126, 'p')), 1002, "Frame / protocol error", WS_CLOSE_PROTOCOL_ERROR, 4096},
        {client_frame(0x82, "", 65536), 1009, "Received message is too long", WS_CLOSE_PROTOCOL_ERROR, 4096},
        {client_frame(0x82, std::string(200, 'b')), 1009, "Received message is too long", WS_CLOSE_BUFFER_TOO_SMALL,
         100},
        {client_frame(0x88, std::string("\x03\xE8", 2)), 1000, "Received close message", WS_CLOSE_NORMAL, 4096},
    };
    for (const Case& c : cases) {
        Recorder u;
        FakeSocketProvider p;
        std::unique_ptr<IWebsocketClient> wc(IWebsocketClient::Create(nullptr, &u, &p, nullptr, nullptr, nullptr, 0));
        wc->Connect(WEBSOCKET_SERVER_MODE_URI);
        std::vector<char> b(c.buffer);
        wc->Recv(b.data(), b.size());
        p.socket.Deliver(c.bytes);
        // the first message of a fragmented one may have been delivered; the receive is renewed
        if (!u.received.empty()) wc->Recv(b.data(), b.size());
        p.socket.Deliver(std::string()); // nothing more
        ASSERT_TRUE(p.socket.shutdownRequested) << c.text;
        p.socket.FinishShutdown();
        EXPECT_EQ(u.reason, c.reason) << c.text;
        const auto& s = p.socket.sends;
        ASSERT_GE(s.size(), 2u) << c.text;
        EXPECT_EQ(static_cast<uint8_t>(s[s.size() - 2][0]), 0x88) << c.text;
        const std::string& payload = s.back();
        ASSERT_GE(payload.size(), 2u);
        EXPECT_EQ(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]), c.code) << c.text;
        EXPECT_EQ(payload.substr(2), c.text);
    }
}

TEST_F(ServerMode, LengthOf65535IsAccepted) {
    Recv(65535);
    std::string data(65535, 'q');
    socket().Deliver(client_frame(0x82, data));
    ASSERT_EQ(user.received.size(), 1u);
    EXPECT_EQ(user.received[0].data, data);
    EXPECT_FALSE(socket().shutdownRequested);
}

TEST_F(ServerMode, UserCloseWaitsForThePeersClose) {
    Recv();
    client->Close();
    EXPECT_EQ(SentClose(), std::make_pair(1000, std::string("Normal shutdown")));
    EXPECT_FALSE(socket().shutdownRequested);
    // data frames that come meanwhile are dropped
    socket().Deliver(client_frame(0x81, "late") + client_frame(0x88, std::string("\x03\xE8", 2)));
    EXPECT_TRUE(user.received.empty());
    ASSERT_TRUE(socket().shutdownRequested);
    socket().FinishShutdown();
    EXPECT_EQ(user.reason, 0);
    // the receive still pending comes back
    ASSERT_EQ(user.canceled.size(), 1u);
    EXPECT_EQ(user.canceled[0], buffer.data());
}

TEST(WebsocketFrame, ClientFramesAreMaskedWholly) {
    WebsocketFrame f;
    const uint8_t key[4] = {1, 2, 3, 4};
    f.Encode(WS_OPCODE_TEXT, true, "abcd", 4, key);
    ASSERT_EQ(f.headerLength, 6u);
    EXPECT_EQ(f.data[0], 0x81);
    EXPECT_EQ(f.data[1], 0x84);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data + 6), 4), std::string("\x60\x60\x60\x60", 4));
    std::string big(300, 'x');
    f.Encode(WS_OPCODE_BINARY, false, big.data(), big.size(), key);
    EXPECT_EQ(f.data[0], 0x02);
    EXPECT_EQ(f.data[1], 0xFE);
    EXPECT_EQ(f.data[2], 0x01);
    EXPECT_EQ(f.data[3], 0x2C);
    EXPECT_EQ(f.headerLength, 8u);

    f.EncodeCloseFrame(1000, "bye", key);
    EXPECT_EQ(f.data[0], 0x88);
    EXPECT_EQ(f.data[1], 0x85);
    uint8_t payload[5];
    std::memcpy(payload, f.data + f.headerLength, 5);
    WebsocketFrame::Mask(payload, 5, key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), 5), std::string("\x03\xE8"
                                                                            "bye",
                                                                            5));
    EXPECT_DEATH(f.EncodeCloseFrame(1000, std::string(16384, 'r').c_str(), key),
                 "reason longer than WEBSOCKET_MAX_PAYLOAD_SIZE");
}

TEST(WebsocketFrame, DecodesLengths) {
    WebsocketFrame f;
    f.data[0] = 0x82;
    f.data[1] = 0xFF; // masked, 64-bit length
    f.DecodeStart();
    EXPECT_EQ(f.extraHeaderBytes, 12u);
    EXPECT_EQ(f.maskOffset, 10u);
    const uint8_t length[8] = {0, 0, 0, 0, 0, 1, 0, 0};
    std::memcpy(f.data + 2, length, 8);
    f.DecodeExtended();
    EXPECT_EQ(f.payloadLength, 65536u);
    f.data[1] = 0x7E;
    f.data[2] = 0xFF;
    f.data[3] = 0xFF;
    f.DecodeStart();
    EXPECT_EQ(f.extraHeaderBytes, 2u);
    f.DecodeExtended();
    EXPECT_EQ(f.payloadLength, 65535u);
}

} // namespace
