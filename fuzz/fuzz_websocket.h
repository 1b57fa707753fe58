#pragma once

// A websocket the fuzz target drives: it hands over messages only while the session asked for one,
// keeps the last message sent and answers the sends when the target says so.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/webserver/webserver_plugin.h"

namespace fuzz_support {

class FuzzWebsocket : public IWebsocket {
public:
    explicit FuzzWebsocket(UWebsocket* user, bool sysClient = false) : user(user), sysClient(sysClient) {}
    uint32_t GetConnectionId() override { return 1; }
    const char* GetHost() override { return "h"; }
    const char* GetResourceName() override { return "/"; }
    const char* GetRequestHeaderField(const char*) override { return nullptr; }
    const char* GetRemoteAddress() override { return nullptr; }
    uint16_t GetRemotePort() override { return 0; }
    bool IsSysClient() override { return sysClient; }
    bool IsLocalConnection() override { return true; }
    bool IsEncryptedConnection() override { return false; }
    void Send(const void* data, size_t length, bool) override {
        last.assign(static_cast<const char*>(data), length);
        unanswered++;
    }
    void Recv(void*, size_t) override {
        if (asked) std::abort(); // one receive at a time
        asked = true;
    }
    void Close() override { closed = true; }

    void Deliver(const uint8_t* data, size_t length, bool text, bool fragment = false) {
        if (!asked || closed) return;
        asked = false;
        void* b = length ? user->WebsocketRecvBuffer(length) : nullptr;
        if (b) std::memcpy(b, data, length);
        user->WebsocketRecvResult(this, b, length, text, fragment);
    }
    void Deliver(const std::string& data, bool text) {
        Deliver(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text);
    }
    void Answer() {
        while (unanswered) {
            unanswered--;
            user->WebsocketSendResult(this);
        }
    }

    UWebsocket* user;
    bool sysClient;
    bool asked = false;
    bool closed = false;
    unsigned unanswered = 0;
    std::string last;
};

} // namespace fuzz_support
