#pragma once

// Test helpers of the HTTP client: a user that records its callbacks and reads bodies, a loop with
// the socket providers, and peers (nginx, lighttpd, the scripted Python peer) started on free
// loopback ports with their configuration in a temporary folder.

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/service/http_client.h"
#include "client/service/tlssocket.h"
#include "tests/client/service/socket_test_util.h"
#include "tests/support/peer_process.h"
#include "tests/support/tls_test_util.h"

// Records what the client tells; with autoRead it hands a buffer of `chunk` bytes as soon as a
// response is in and after every piece, and collects the body.
class HttpUser : public UHTTPClient {
public:
    explicit HttpUser(Scenario* sc, size_t chunk = 65536) : sc(sc), buffer(chunk) {}

    void HTTPClientConnectComplete(IHTTPClient*) override {
        events.push_back("connect");
        connected = true;
        sc->Poke();
    }
    void HTTPClientShutdown(IHTTPClient*, uint32_t r) override {
        events.push_back("shutdown");
        shutdown = true;
        connected = false;
        reason = r;
        sc->Poke();
    }
    void HTTPClientSendResult(IHTTPClient*) override {
        sendResults++;
        sc->Poke();
    }
    void HTTPClientRecvResult(IHTTPClient* c, void* data, size_t length, bool complete) override {
        recvResults++;
        body.append(static_cast<char*>(data), length);
        if (complete) {
            events.push_back("complete");
            completes++;
        } else if (autoRead) {
            c->Recv(buffer.data(), buffer.size(), partial);
        }
        sc->Poke();
    }
    void HTTPClientRecvCanceled(IHTTPClient*, void*) override {
        canceled++;
        sc->Poke();
    }
    void HTTPClientRequestComplete(IHTTPClient* c) override {
        events.push_back("response");
        responses++;
        code = c->GetResponseCode();
        result = c->GetHTTPResult();
        contentLength = c->GetContentLength(&chunked);
        if (autoRead && !recvEarly) c->Recv(buffer.data(), buffer.size(), partial);
        sc->Poke();
    }
    void HTTPClientRedirected(IHTTPClient* c, const char* address, const char* resource, bool permanent) override {
        redirects.push_back(std::string(address) + " " + resource + (permanent ? " permanent" : ""));
        UHTTPClient::HTTPClientRedirected(c, address, resource, permanent);
    }

    // A new request: clears what the last one recorded.
    void Reset() {
        body.clear();
        completes = responses = recvResults = 0;
        code = 0;
    }

    Scenario* sc;
    std::vector<char> buffer;
    bool autoRead = true;
    bool partial = false;
    bool recvEarly = false; // the test hands the first buffer itself before the response
    std::vector<std::string> events;
    std::vector<std::string> redirects;
    bool connected = false;
    bool shutdown = false;
    uint32_t reason = ~0u;
    int sendResults = 0;
    int recvResults = 0;
    int completes = 0;
    int responses = 0;
    int canceled = 0;
    uint32_t code = 0;
    uint32_t result = ~0u;
    uint64_t contentLength = 0;
    bool chunked = false;
    std::string body;
};

// True once the loopback port accepts connections (within five seconds).
inline bool wait_listening(uint16_t port) {
    for (int i = 0; i < 500; i++) {
        if (kolt_test::Connects(port)) return true;
        usleep(10000);
    }
    return false;
}

// nginx with the test's server blocks, each "listen" taken from ports[i] through the text
// "PORT<i>" in the blocks.
class Nginx {
public:
    Nginx(const std::string& servers, size_t portCount = 1) {
        for (size_t i = 0; i < portCount; i++) ports.push_back(FreePort());
        std::string body = servers;
        for (size_t i = 0; i < portCount; i++) {
            std::string key = "PORT" + std::to_string(i);
            for (size_t at; (at = body.find(key)) != std::string::npos;)
                body.replace(at, key.size(), std::to_string(ports[i]));
        }
        for (size_t at; (at = body.find("DIR")) != std::string::npos;) body.replace(at, 3, dir.path);
        std::filesystem::create_directories(dir.File("www"));
        std::string conf = "worker_processes 1;\nmaster_process off;\ndaemon off;\npid " + dir.File("nginx.pid") +
                           ";\nerror_log " + dir.File("error.log") +
                           ";\nevents { worker_connections 64; }\nhttp {\n"
                           "  log_format t '$request|$status|$http_authorization|$http_cookie|$connection|"
                           "$connection_requests|$http_host';\n"
                           "  access_log " +
                           dir.File("access.log") + " t;\n  client_body_temp_path " + dir.File("body") +
                           ";\n  proxy_temp_path " + dir.File("proxy") + ";\n  fastcgi_temp_path " + dir.File("fcgi") +
                           ";\n  uwsgi_temp_path " + dir.File("uwsgi") + ";\n  scgi_temp_path " + dir.File("scgi") +
                           ";\n  default_type application/octet-stream;\n  absolute_redirect off;\n" + body + "}\n";
        WriteFile(dir.File("nginx.conf"), conf);
        started = process.Start(
                      {"/usr/sbin/nginx", "-e", dir.File("error.log"), "-p", dir.path, "-c", dir.File("nginx.conf")}) &&
                  wait_listening(ports[0]);
    }
    // Lines of the access log: request|status|authorization|cookie|connection|requests|host.
    // nginx writes a line after it sent the answer, so a test that just read the answer waits
    // (up to three seconds) for the lines it expects.
    std::vector<std::string> AccessLog(size_t expected = 0) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 300; i++) {
            lines.clear();
            std::ifstream in(dir.File("access.log"));
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= expected) break;
            usleep(10000);
        }
        return lines;
    }
    std::string Url(const std::string& path, size_t i = 0) const {
        return "http://127.0.0.1:" + std::to_string(ports[i]) + path;
    }

    TempDir dir;
    std::vector<uint16_t> ports;
    ChildProcess process;
    bool started = false;
};

// The scripted Python peer (http_peer.py).
class ScriptPeer : public PeerProcess {
public:
    explicit ScriptPeer(std::vector<std::string> args, const std::string& env = "") {
        std::vector<std::string> argv = {"/usr/bin/env"};
        if (!env.empty()) argv.push_back(env);
        argv.push_back("/usr/bin/python3");
        argv.push_back(HTTP_PEER_SCRIPT);
        argv.insert(argv.end(), args.begin(), args.end());
        if (!Start(argv)) return;
        std::string line = WaitFor("PORT ");
        if (!line.empty()) port = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // The requests it received, as bytes; ends the peer.
    std::vector<std::string> Requests() {
        Stop();
        std::vector<std::string> out;
        for (const std::string& l : AllLines())
            if (l.compare(0, 8, "REQUEST ") == 0) {
                std::string bytes;
                for (size_t i = 8; i + 1 < l.size(); i += 2)
                    bytes.push_back(static_cast<char>(std::stoi(l.substr(i, 2), nullptr, 16)));
                out.push_back(bytes);
            }
        return out;
    }
    uint16_t port = 0;
};

// One loop with the client socket providers and a scenario; the data folder is a fresh
// temporary one whose proxy settings name no proxy.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TABULO_DATA_DIR", dataDir.path.c_str(), 1);
        WriteFile(dataDir.File("proxy.conf"), "http_proxy=\nhttps_proxy=\nall_proxy=\nno_proxy=\nauto_proxy=\n");
        iomux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        sc = std::make_unique<Scenario>(iomux.get());
    }

    void TearDown() override {
        // the loop runs once: a client a failed test left connected is left alone, not deleted
        // under its socket
        for (auto& [client, user] : clients) {
            if (user->shutdown || !user->connected)
                delete client;
            else
                ADD_FAILURE() << "client still connected at the end";
        }
        clients.clear();
        users.clear();
        sc.reset();
        tcp.reset();
        iomux.reset();
    }

    HttpUser& NewUser(size_t chunk = 65536) {
        users.push_back(std::make_unique<HttpUser>(sc.get(), chunk));
        return *users.back();
    }

    IHTTPClient* NewClient(HttpUser& user, ISocketProvider* tls = nullptr) {
        IHTTPClient* c = IHTTPClient::Create(iomux.get(), tcp.get(), tls, &user, &log);
        clients.emplace_back(c, &user);
        return c;
    }

    // Connects and waits for the connection.
    void ConnectTo(IHTTPClient* c, HttpUser& u, const std::string& url, const char* user = nullptr,
                   const char* password = nullptr, uint32_t methods = HTTP_AUTH_ALL) {
        sc->Do([=] { c->Connect(url.c_str(), user, password, methods); });
        sc->Await("connected", [&u] { return u.connected || u.shutdown; });
    }

    // A request without body, read to its end (or to the shutdown).
    void Get(IHTTPClient* c, HttpUser& u, const std::string& path, uint32_t type = HTTP_CLIENT_GET) {
        sc->Do([=, &u] {
            u.Reset();
            c->SetRequestType(type, path.c_str());
            c->Send(nullptr, 0, false);
        });
        sc->Await("complete " + path, [&u] { return u.completes > 0 || u.shutdown; });
    }

    // Runs the scenario's steps; the loop runs once per test.
    bool Run(unsigned timeoutMs = 30000) { return sc->Run(timeoutMs); }
    // Shuts the client down and waits for it.
    void Close(IHTTPClient* c, HttpUser& u) {
        sc->Do([c] { c->Shutdown(); });
        sc->Await("shutdown", [&u] { return u.shutdown; });
    }

    TempDir dataDir;
    TestLog log{LOG_HTTP_CLIENT};
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<Scenario> sc;
    std::vector<std::pair<IHTTPClient*, HttpUser*>> clients;
    std::vector<std::unique_ptr<HttpUser>> users;
};
