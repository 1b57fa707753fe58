#pragma once

// Test helpers of the websocket client: a user that records its callbacks, and a loop with the
// socket providers, a resolver and a data folder whose proxy settings each test chooses.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/service/websocketclient.h"
#include "tests/client/service/peer_process.h"
#include "tests/client/service/socket_test_util.h"

// Records what the client tells; with autoReceive it keeps a receive pending into its own buffer
// once connected, and assembles fragments into messages.
class WsUser : public UWebsocketClient {
public:
    explicit WsUser(Scenario* sc) : sc(sc), buffer(65536) {}

    void WebsocketConnectComplete(IWebsocketClient* c) override {
        events.push_back("connect");
        connected = true;
        if (autoReceive) c->Recv(buffer.data(), buffer.size());
        sc->Poke();
    }
    void WebsocketCloseComplete(IWebsocketClient*, int r) override {
        events.push_back("close");
        closed = true;
        reason = r;
        sc->Poke();
    }
    void WebsocketSendResult(IWebsocketClient*) override {
        sendResults++;
        sc->Poke();
    }
    void WebsocketRecvResult(IWebsocketClient* c, void* data, size_t length, bool text, bool isFragment) override {
        frames.push_back({length, text, isFragment, data == nullptr});
        if (data) partial.append(static_cast<char*>(data), length);
        if (!isFragment) {
            messages.push_back(partial);
            texts.push_back(text);
            partial.clear();
        }
        if (autoReceive) c->Recv(buffer.data(), buffer.size());
        sc->Poke();
    }
    void WebsocketRecvCanceled(IWebsocketClient*, void* b) override {
        canceled.push_back(b);
        sc->Poke();
    }
    void WebsocketPongReceived(IWebsocketClient*) override {
        pongs++;
        sc->Poke();
    }

    struct Frame {
        size_t length;
        bool text;
        bool isFragment;
        bool nullBuffer;
    };
    Scenario* sc;
    std::vector<char> buffer;
    bool autoReceive = true;
    std::vector<std::string> events;
    bool connected = false;
    bool closed = false;
    int reason = -1;
    int sendResults = 0;
    int pongs = 0;
    std::vector<Frame> frames;
    std::vector<std::string> messages;
    std::vector<bool> texts;
    std::string partial;
    std::vector<void*> canceled;
};

inline std::string ws_peer_script() {
    return WS_PEER_SCRIPT;
}

// A Python websocket peer of ws_peer.py; Port() is 0 when it did not start.
class WsPeer : public PeerProcess {
public:
    explicit WsPeer(std::vector<std::string> args) {
        std::vector<std::string> argv = {"/usr/bin/python3", ws_peer_script()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!Start(argv)) return;
        std::string line = WaitFor("PORT ");
        if (!line.empty()) port = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
    }
    std::string Uri(const std::string& path = "/", const char* scheme = "ws") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }
    uint16_t port = 0;
};

// One loop with the client socket providers, a resolver and a scenario; the data folder is a
// fresh temporary one whose proxy settings name no proxy unless a test writes others.
class WebsocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ws_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir = pattern;
        setenv("TABULO_DATA_DIR", dataDir.c_str(), 1);
        WriteProxySettings("");
        iomux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        dns.reset(IDns::Create(iomux.get()));
        sc = std::make_unique<Scenario>(iomux.get());
    }

    void TearDown() override {
        for (auto& [client, user] : clients) {
            if (user->closed || !user->connected)
                delete client;
            else
                ADD_FAILURE() << "client still open at the end";
        }
        clients.clear();
        users.clear();
        sc.reset();
        dns.reset();
        tcp.reset();
        iomux.reset();
        std::filesystem::remove_all(dataDir);
    }

    // http_proxy and https_proxy of the data folder's settings (empty: none).
    void WriteProxySettings(const std::string& proxy) {
        std::ofstream out(dataDir + "/proxy.conf");
        out << "http_proxy=" << proxy << "\nhttps_proxy=" << proxy << "\nall_proxy=\nno_proxy=\nauto_proxy=\n";
    }

    WsUser& NewUser() {
        users.push_back(std::make_unique<WsUser>(sc.get()));
        return *users.back();
    }

    IWebsocketClient* NewClient(WsUser& user, int pingInterval = 0, ISocketProvider* tls = nullptr) {
        IWebsocketClient* c =
            IWebsocketClient::Create(iomux.get(), &user, tcp.get(), tls, dns.get(), &log, pingInterval);
        clients.emplace_back(c, &user);
        return c;
    }

    // Queues one exchange: connect to uri, send text once connected, await a message back, close. A step
    // after the client closed does nothing, so a failed connection shows in the test's assertions.
    void ExchangeOne(IWebsocketClient* c, WsUser& u, std::string uri, std::string text) {
        sc->Do([c, uri] { c->Connect(uri.c_str()); })
            .Await("connect", [&u] { return u.connected || u.closed; })
            .Do([c, &u, text] {
                if (!u.closed) c->Send(text.data(), text.size(), true);
            })
            .Await("echo", [&u] { return !u.messages.empty() || u.closed; })
            .Do([c, &u] {
                if (!u.closed) c->Close();
            })
            .Await("close", [&u] { return u.closed; });
    }

    // Runs the scenario's steps; false (and a failure) when one did not complete in time.
    bool Run(unsigned timeoutMs = 20000) { return sc->Run(timeoutMs); }

    std::string dataDir;
    TestLog log;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<IDns> dns;
    std::unique_ptr<Scenario> sc;
    std::vector<std::pair<IWebsocketClient*, WsUser*>> clients;
    std::vector<std::unique_ptr<WsUser>> users;
};
