#pragma once

// A socket that the test (or the fuzz target) drives by hand, in the way the webserver's websocket
// handler stands in as the socket of a server-mode websocket: it records what is sent, keeps the
// receive asked for, and hands over bytes only when Deliver is called, never from inside a call.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/service/socket.h"

class FakeSocket : public ISocket {
public:
    void Connect(const char*, const char*) override {}
    void Bind(const char*, uint16_t) override {}
    void Listen() override {}
    void Accept(USocket*) override {}
    void Shutdown() override { shutdownRequested = true; }
    void Send(const void* data, size_t length) override {
        sends.emplace_back(static_cast<const char*>(data), length);
        unanswered++;
    }
    void Recv(void* buffer, size_t length, bool partial) override {
        recvBuffer = static_cast<uint8_t*>(buffer);
        recvLength = length;
        recvPartial = partial;
    }
    void ReplaceUser(USocket* newUser, bool*, const char**, const char**) override { user = newUser; }

    // Fills the pending receives from the bytes, in order; returns the bytes used. A receive that
    // the rest cannot fill stays pending (its bytes are not handed over).
    size_t Deliver(const uint8_t* data, size_t length) {
        size_t used = 0;
        while (recvBuffer && !shutdownRequested && used < length) {
            size_t n = recvLength;
            if (n > length - used) {
                if (!recvPartial) break;
                n = length - used;
            }
            uint8_t* buffer = recvBuffer;
            recvBuffer = nullptr;
            std::memcpy(buffer, data + used, n);
            used += n;
            user->SocketRecvResult(this, buffer, n);
        }
        return used;
    }
    size_t Deliver(const std::string& bytes) {
        return Deliver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Answers every send so far.
    void AnswerSends() {
        while (unanswered > 0) {
            unanswered--;
            user->SocketSendResult(this);
        }
    }
    // The final callback, after the user asked for the shutdown.
    void FinishShutdown() {
        if (!shutdownRequested || finished) return;
        finished = true;
        user->SocketShutdown(this, SSR_NORMAL);
    }

    USocket* user = nullptr;
    std::vector<std::string> sends;
    int unanswered = 0;
    bool shutdownRequested = false;
    bool finished = false;
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    bool recvPartial = false;
};

// Hands out the one fake socket, as the webserver's handler hands out itself.
class FakeSocketProvider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux*, USocket* user, IInstanceLog*, bool, ISocketContext*) override {
        socket.user = user;
        return &socket;
    }
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override {
        return CreateSocket(iomux, user, log, false, nullptr);
    }
    FakeSocket socket;
};

// A client-side frame: masked with the key, as a browser would send it to the server.
inline std::string client_frame(uint8_t first, const std::string& payload, uint64_t announced = UINT64_MAX,
                                const uint8_t key[4] = nullptr) {
    static const uint8_t defaultKey[4] = {0x11, 0x22, 0x33, 0x44};
    if (!key) key = defaultKey;
    uint64_t n = announced == UINT64_MAX ? payload.size() : announced;
    std::string f(1, static_cast<char>(first));
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; i--) f += static_cast<char>(n >> (8 * i));
    }
    f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); i++) f += static_cast<char>(payload[i] ^ key[i & 3]);
    return f;
}
