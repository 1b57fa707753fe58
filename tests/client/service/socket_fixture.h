#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/service/clientsockets.h"
#include "tests/client/service/socket_test_util.h"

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
