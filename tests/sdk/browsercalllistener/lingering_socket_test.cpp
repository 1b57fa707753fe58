// The plain websocket servers' closing socket on a server of its own (a free loopback port): it reads
// what the peer still sends after the server failed the connection, up to the peer's end of stream, and
// no longer than its time and byte limits.

#include <gtest/gtest.h>

#include <websocketpp/server.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/browsercalllistener/lingering_socket.h"
#include "tests/sdk/browsercalllistener/raw_ws_peer.h"

namespace {

using BrowserCallListener::LingerLimits;
using Server = websocketpp::server<BrowserCallListener::PlainWSConfig>;
using ws_test::RawWsPeer;

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A server that fails every message of more than 16 bytes with 1009, and tells when its close handler
// has run.
class LingeringSocketTest : public ::testing::Test {
protected:
    void Start(LingerLimits limits) {
        m_server.clear_access_channels(websocketpp::log::alevel::all);
        m_server.clear_error_channels(websocketpp::log::elevel::all);
        m_server.init_asio();
        m_server.set_max_message_size(16);
        m_server.set_linger_limits(limits);
        m_server.set_close_handler([this](websocketpp::connection_hdl) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            m_changed.notify_all();
        });
        m_server.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        m_server.start_accept();
        websocketpp::lib::asio::error_code error;
        m_port = m_server.get_local_endpoint(error).port();
        m_thread = std::thread([this] { m_server.run(); });
    }
    void TearDown() override {
        if (!m_thread.joinable()) return;
        m_server.stop();
        m_thread.join();
    }
    bool Closed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }
    // Waits up to seconds for the close handler.
    bool AwaitClosed(int seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_closed; });
    }
    // A peer that started a message over the limit and has read the server's 1009 close frame.
    void FailMessage(RawWsPeer& peer) {
        ASSERT_TRUE(peer.Handshake());
        ASSERT_TRUE(peer.SendAll(RawWsPeer::Header(0x2, 1000) + std::string(100, 'x')));
        const auto close = peer.NextFrame();
        ASSERT_EQ(close.opcode, 0x8);
        ASSERT_EQ(close.payload.substr(0, 2), "\x03\xf1");
    }

    Server m_server;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
};

TEST_F(LingeringSocketTest, TheConnectionEndsWhenThePeerEndsItsSide) {
    // Limits far beyond the test's steps: only the peer's end of stream ends the connection here.
    Start({std::chrono::milliseconds(4500), size_t{1} << 20});
    RawWsPeer peer(m_port);
    ASSERT_NO_FATAL_FAILURE(FailMessage(peer));
    // The server has ended its sending side but still reads: the rest of the message goes through, no
    // reset comes back, and the connection is not closed yet.
    ASSERT_TRUE(peer.SendAll(std::string(900, 'x'))) << std::strerror(errno);
    ASSERT_TRUE(peer.SendAll(RawWsPeer::ClientFrame(0x8, "\x03\xf1"))) << std::strerror(errno);
    EXPECT_EQ(peer.AwaitEnd(), 0);
    EXPECT_EQ(peer.PendingError(), 0);
    EXPECT_FALSE(Closed());
    // The peer's end of stream ends the reading at once, well inside the time limit.
    const auto ended = std::chrono::steady_clock::now();
    peer.ShutdownWrite();
    ASSERT_TRUE(AwaitClosed(5));
    EXPECT_LT(MsSince(ended), 4000);
    EXPECT_EQ(peer.PendingError(), 0);
}

// After a closing handshake the library still has a read of its own pending on the socket; the peer's
// end of stream must end the drain as well, not the time limit.
TEST_F(LingeringSocketTest, AClosingHandshakeEndsWhenThePeerEndsItsSide) {
    Start({std::chrono::milliseconds(4500), size_t{1} << 20});
    RawWsPeer peer(m_port);
    ASSERT_TRUE(peer.Handshake());
    ASSERT_TRUE(peer.SendAll(RawWsPeer::ClientFrame(0x8, "\x03\xe8")));
    const auto answer = peer.NextFrame();
    ASSERT_EQ(answer.opcode, 0x8);
    EXPECT_EQ(answer.payload.substr(0, 2), "\x03\xe8");
    EXPECT_EQ(peer.AwaitEnd(), 0);
    const auto ended = std::chrono::steady_clock::now();
    peer.ShutdownWrite();
    ASSERT_TRUE(AwaitClosed(5));
    EXPECT_LT(MsSince(ended), 4000);
}

TEST_F(LingeringSocketTest, APeerThatNeverEndsIsLeftAtTheTimeLimit) {
    Start({std::chrono::milliseconds(200), size_t{1} << 20});
    RawWsPeer peer(m_port);
    ASSERT_NO_FATAL_FAILURE(FailMessage(peer));
    // Without the limit the library's own shutdown time-out (five seconds) would end it.
    const auto failed = std::chrono::steady_clock::now();
    ASSERT_TRUE(AwaitClosed(5));
    EXPECT_LT(MsSince(failed), 4000);
}

TEST_F(LingeringSocketTest, APeerThatSendsOnIsCutAtTheByteLimit) {
    Start({std::chrono::milliseconds(4500), 64 * 1024});
    RawWsPeer peer(m_port);
    ASSERT_NO_FATAL_FAILURE(FailMessage(peer));
    // Past the limit the server stops reading and the kernel resets the connection: sends fail well
    // before the peer has sent a mebibyte and long before the time limit.
    const auto failed = std::chrono::steady_clock::now();
    const std::string piece(16 * 1024, 'x');
    size_t sent = 0;
    while (sent < (size_t{16} << 20) && peer.SendAll(piece)) sent += piece.size();
    EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << std::strerror(errno);
    EXPECT_LT(sent, size_t{16} << 20);
    ASSERT_TRUE(AwaitClosed(5));
    EXPECT_LT(MsSince(failed), 4000);
}

} // namespace
