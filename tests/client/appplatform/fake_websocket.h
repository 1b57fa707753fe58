#pragma once

// An accepted websocket that the test drives by hand: it records what the session sends and
// whether it closed, and hands messages, send results and the close over only when the test says
// so, never from inside a call of the session.

#include <cstring>
#include <string>
#include <vector>

#include "client/webserver/webserver_plugin.h"

class FakeWebsocket : public IWebsocket {
public:
    explicit FakeWebsocket(UWebsocket* user) : user(user) {}
    ~FakeWebsocket() override {
        if (deleted) *deleted = true;
    }

    uint32_t GetConnectionId() override { return 1; }
    const char* GetHost() override { return "127.0.0.1"; }
    const char* GetResourceName() override { return "/ws"; }
    const char* GetRequestHeaderField(const char* name) override {
        return strcasecmp(name, "X-Forwarded-For") == 0 ? "198.51.100.7" : nullptr;
    }
    const char* GetRemoteAddress() override { return "127.0.0.1"; }
    uint16_t GetRemotePort() override { return 50000; }
    bool IsSysClient() override { return sysClient; }
    bool IsLocalConnection() override { return true; }
    bool IsEncryptedConnection() override { return false; }
    void Send(const void* buffer, size_t length, bool text) override {
        sent.emplace_back(static_cast<const char*>(buffer), length);
        sentText.push_back(text);
        unanswered++;
    }
    void Recv(void*, size_t) override { receives++; }
    void Close() override { closed = true; }

    // The session accepted its websocket: it owns this object from now on.
    static FakeWebsocket* Accept(UWebsocket* user) {
        auto* ws = new FakeWebsocket(user);
        user->WebsocketAcceptComplete(ws);
        return ws;
    }
    // One frame of a message; the session must have asked for it.
    void Deliver(const std::string& data, bool text = true, bool isFragment = false) {
        if (receives == 0) {
            deliveredUnasked = true;
            return;
        }
        receives--;
        void* b = data.empty() ? nullptr : user->WebsocketRecvBuffer(data.size());
        if (b) std::memcpy(b, data.data(), data.size());
        user->WebsocketRecvResult(this, b, data.size(), text, isFragment);
    }
    // The result of the oldest send not answered yet.
    void SendResult() {
        if (!unanswered) return;
        unanswered--;
        user->WebsocketSendResult(this);
    }
    void SendResults() {
        while (unanswered) SendResult();
    }
    // Ends the websocket: the session deletes this object.
    void CloseComplete() { user->WebsocketCloseComplete(this, WS_WEBSOCKET_CLOSE_NORMAL); }
    std::string Last() const { return sent.empty() ? "" : sent.back(); }

    UWebsocket* user;
    std::vector<std::string> sent;
    std::vector<bool> sentText;
    unsigned receives = 0; // asked for and not delivered
    unsigned unanswered = 0;
    bool closed = false;
    bool sysClient = false;
    bool deliveredUnasked = false;
    bool* deleted = nullptr; // set when the session deletes this object
};
