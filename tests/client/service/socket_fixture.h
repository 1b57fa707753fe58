#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/service/clientsockets.h"
#include "tests/client/service/socket_test_util.h"

inline int socket_fd(ISocket* s) {
    return dynamic_cast<UIoContext*>(s)->fd;
}

// A loop, a client provider and one user, for the child of a death test.
template <class Provider>
struct LoneSocket {
    explicit LoneSocket(Provider* (*create)())
        : iomux(IIoMux::Create(0)), provider(create()), sc(iomux.get()), peer(&sc) {}
    ISocket* Make() { return provider->CreateSocket(iomux.get(), &peer, &log, false); }

    TestLog log;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<Provider> provider;
    Scenario sc;
    Peer peer;
};

// One event loop with the three client providers and a scenario. Sockets handed to Own() are
// deleted at the end, unless they never reported SocketShutdown (the test failed already; an
// open socket must not be deleted).
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        iomux.reset(IIoMux::Create(0));
        udp.reset(CreateUDPSocketProvider());
        tcp.reset(CreateTCPSocketProvider());
        uds.reset(CreateUDSocketProvider());
        sc = std::make_unique<Scenario>(iomux.get());
    }

    void TearDown() override {
        for (auto& [socket, peer] : owned) {
            if (peer->shutdown)
                delete socket;
            else
                ADD_FAILURE() << peer->name << ": socket still open at the end";
        }
        owned.clear();
        peers.clear();
        sc.reset();
        udp.reset();
        tcp.reset();
        uds.reset();
        iomux.reset();
    }

    // A socket user living until the end of the test.
    Peer& NewPeer(std::string name) {
        peers.push_back(std::make_unique<Peer>(sc.get(), std::move(name)));
        return *peers.back();
    }

    ISocket* Make(ISocketProvider* provider, Peer& peer, bool v6 = false) {
        ISocket* s = provider->CreateSocket(iomux.get(), &peer, &log, v6);
        Own(s, peer);
        return s;
    }
    void Own(ISocket* s, Peer& peer) {
        peer.self = s;
        owned.emplace_back(s, &peer);
    }
    // Shuts the peers' sockets down (as they are when this step runs) and waits for every
    // SocketShutdown.
    void CloseAll(std::vector<Peer*> peers) {
        sc->Do([peers] {
            for (Peer* p : peers)
                if (p->self && !p->shutdown) p->self->Shutdown();
        });
        for (Peer* p : peers) sc->Await(p->name + " shutdown", [p] { return p->shutdown; });
    }

    // A TCP listener on the address with a system-chosen port that hands its connections to
    // `server`; the steps end with the bind result.
    ISocket* Listen(Peer& listener, Peer& server, const char* host = "127.0.0.1", bool v6 = false) {
        ISocket* l = Make(tcp.get(), listener, v6);
        listener.acceptAs = &server;
        sc->Do([l, host] {
              l->Bind(host, 0);
              l->Listen();
          }).Await("bind result", [&listener] { return listener.bindResults > 0; });
        return l;
    }
    // Such a listener and a TCP client socket connected to it at `target`; the steps end when
    // both ends stand and `server` owns its accepted socket.
    ISocket* Connected(Peer& listener, Peer& server, Peer& client, const char* host = "127.0.0.1",
                       const char* target = "127.0.0.1") {
        Listen(listener, server, host);
        ISocket* c = Make(tcp.get(), client);
        sc->Do([c, target, &listener] { c->Connect(Addr(target, listener.bindPort).c_str()); })
            .Await("connected and accepted", [&client, &server] { return client.connected && server.accepted; })
            .Do([this, &server] { Own(server.accepted, server); });
        return c;
    }

    static std::string Addr(const char* host, uint16_t port) { return std::string(host) + ":" + std::to_string(port); }

    TestLog log;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ClientUDPSocketProvider> udp;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<ClientUDSocketProvider> uds;
    std::unique_ptr<Scenario> sc;
    std::vector<std::pair<ISocket*, Peer*>> owned;
    std::vector<std::unique_ptr<Peer>> peers;
};
