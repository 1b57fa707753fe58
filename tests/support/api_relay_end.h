#pragma once

// The relay's end of the API bus's local stream socket, scripted by a test: it listens on a path,
// records what the native client writes and sends the bytes the test gives it.

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "client/core/iomux.h"
#include "client/service/socket.h"
#include "tests/support/loop_driver.h"

// The relay's end of one connection: records what the client writes, sends scripted bytes.
class RelayEnd : public USocket {
public:
    RelayEnd(IIoMux* mux, ISocketProvider* ud, IInstanceLog* log, const std::string& path)
        : listener(ud->CreateSocket(mux, this, log)) {
        listener->Bind(path.c_str());
        listener->Listen();
    }
    void SocketListenResult(ISocket* l, const char*, uint16_t) override { l->Accept(this); }
    void SocketAcceptComplete(ISocket* s) override {
        // A client that closed and connected again: the close of its first connection may not have
        // reached this end yet, and that socket must live until its shutdown.
        if (connection) earlier.push_back(std::move(connection));
        connection.reset(s);
        connection->Recv(buffer, sizeof(buffer), true);
        if (onAccept) onAccept();
    }
    void SocketRecvResult(ISocket*, void* data, size_t length) override {
        received.append(static_cast<char*>(data), length);
        if (onRecv) onRecv();
        if (connection) connection->Recv(buffer, sizeof(buffer), true);
    }
    void SocketShutdown(ISocket* s, socket_shutdown_reason_t) override {
        const auto old = std::find_if(earlier.begin(), earlier.end(), [s](const auto& e) { return e.get() == s; });
        if (s == connection.get())
            connection.reset();
        else if (old != earlier.end())
            earlier.erase(old);
        else
            listener.reset();
        if (Gone() && onGone) onGone();
    }
    void Shutdown() {
        for (const auto& e : earlier) e->Shutdown();
        if (connection) connection->Shutdown();
        if (listener) listener->Shutdown();
    }
    // Every socket of this end has shut down.
    bool Gone() const { return !connection && earlier.empty() && !listener; }
    void SocketRecvCanceled(ISocket*, void*) override {}

    void Send(const std::string& text) {
        sent.push_back(text); // kept until the socket has taken it
        connection->Send(sent.back().data(), sent.back().size());
    }
    bool Saw(const std::string& what) const { return received.find(what) != std::string::npos; }
    size_t Where(const std::string& what) const { return received.find(what); }

    std::unique_ptr<ISocket> listener, connection;
    std::list<std::unique_ptr<ISocket>> earlier; // connections replaced before their shutdown came
    std::string received;
    std::list<std::string> sent; // stable while the socket sends them
    std::function<void()> onAccept, onRecv, onGone;
    char buffer[4096];
};

// How often the text holds what (overlapping finds count).
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Runs the script on the driver's loop; then the relay end closes, and the loop runs until both its
// sockets have gone, so the client under test sees the bus close and stops.
inline void play_then_close_relay(LoopDriver& driver, RelayEnd& relay, const std::function<void()>& script) {
    driver.Play(
        [&] {
            script();
            driver.OnLoop([&] { relay.Shutdown(); });
        },
        [&] { return relay.Gone(); });
}
