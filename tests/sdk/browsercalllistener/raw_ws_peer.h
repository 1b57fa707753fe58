#pragma once

// A websocket client on a bare TCP socket of 127.0.0.1, for what a library client hides: a frame sent in
// pieces, the server's frames exactly as sent, and whether the connection ended in order or with a reset.
// Reads wait at most a minute: only a hang reaches that.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace ws_test {

class RawWsPeer {
public:
    struct Frame {
        int opcode = -1; // -1: no frame (end of stream, error or time-out)
        std::string payload;
    };

    explicit RawWsPeer(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawWsPeer() { ::close(m_fd); }
    RawWsPeer(const RawWsPeer&) = delete;
    RawWsPeer& operator=(const RawWsPeer&) = delete;

    // Sends the upgrade request and reads the answer's head: true on "101".
    bool Handshake() {
        if (!m_connected) return false;
        if (!SendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"))
            return false;
        size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadSome()) return false;
        }
        const bool switched = m_in.rfind("HTTP/1.1 101", 0) == 0;
        m_in.erase(0, end + 4);
        return switched;
    }

    // The head of a masked client frame (FIN set) announcing length bytes of payload; the masking key is
    // zero, so the payload goes as it is.
    static std::string Header(int opcode, uint64_t length) {
        std::string head(1, static_cast<char>(0x80 | opcode));
        if (length < 126) {
            head += static_cast<char>(0x80 | length);
        } else if (length <= 0xFFFF) {
            head += static_cast<char>(0x80 | 126);
            for (int shift = 8; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xFF);
        } else {
            head += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xFF);
        }
        return head + std::string(4, '\0');
    }
    static std::string ClientFrame(int opcode, std::string_view payload) {
        return Header(opcode, payload.size()) + std::string(payload);
    }

    // Sends all of data; false once the connection refuses it (errno tells why).
    bool SendAll(std::string_view data) {
        while (!data.empty()) {
            const ssize_t sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            data.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // The server's next frame (servers do not mask).
    Frame NextFrame() {
        for (;;) {
            if (m_in.size() >= 2) {
                const auto byte = [&](size_t i) { return static_cast<uint8_t>(m_in[i]); };
                size_t head = 2;
                uint64_t length = byte(1) & 0x7F;
                if (length == 126) head = 4;
                if (length == 127) head = 10;
                if (m_in.size() >= head) {
                    if (head > 2) {
                        length = 0;
                        for (size_t i = 2; i < head; ++i) length = (length << 8) | byte(i);
                    }
                    if (m_in.size() >= head + length) {
                        Frame frame{byte(0) & 0x0F, m_in.substr(head, length)};
                        m_in.erase(0, head + length);
                        return frame;
                    }
                }
            }
            if (!ReadSome()) return {};
        }
    }

    // Shuts down sending: the server reads the end of stream.
    void ShutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // Reads (and drops) until the server's end of stream: 0 then, otherwise the error (ECONNRESET for a
    // reset, ETIMEDOUT after a minute).
    int AwaitEnd() {
        m_in.clear();
        while (ReadSome()) m_in.clear();
        return m_error;
    }

    // The socket's pending error: ECONNRESET when a reset came in that no call has reported yet.
    int PendingError() {
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return error;
    }

private:
    // Appends what arrives within a minute; false at the end of stream (m_error 0) or on an error.
    bool ReadSome() {
        pollfd wanted{m_fd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&wanted, 1, 60000)) < 0 && errno == EINTR) {
        }
        if (ready == 0) {
            m_error = ETIMEDOUT;
            return false;
        }
        char buffer[65536];
        ssize_t got;
        while ((got = ::recv(m_fd, buffer, sizeof(buffer), 0)) < 0 && errno == EINTR) {
        }
        if (got > 0) {
            m_in.append(buffer, static_cast<size_t>(got));
            return true;
        }
        m_error = got == 0 ? 0 : errno;
        return false;
    }

    int m_fd;
    bool m_connected = false;
    std::string m_in;
    int m_error = 0;
};

} // namespace ws_test
