#pragma once

// A webserver on its own loop with a Python peer playing plug-ins and HTTP clients; shared by the
// webserver's scenario tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"

// A webserver on its own loop; a peer process started once it is up plays the plug-ins and the
// HTTP clients, and the loop shuts down when the peer ends.
// The loop hears of the peer's end through a pipe whose only write end the peer holds.
class Harness : public UWebserver, public UIoContext {
public:
    Harness() {
        char pattern[] = "/tmp/webserver_test_XXXXXX";
        dir = mkdtemp(pattern);
        args.webserver = dir + "/sock/webserver";
        args.httpPort = 0;
        args.httpsPort = 0;
        if (getenv("WS_TRACE")) args.logFlags = ~0ull;
        iomux.reset(IIoMux::Create(0));
        tcp.reset(CreateTCPSocketProvider());
        uds.reset(CreateUDSocketProvider());
        tls.reset(CreateTLSSocketProvider(tcp.get()));
    }
    ~Harness() override { std::filesystem::remove_all(dir); }

    void Run(const std::string& scenario) {
        this->scenario = scenario;
        server = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), uds.get(), &args);
        server->SetLocalOnly(true);
        if (setup) setup(server.get());
        server->Start(this);
        iomux->Run();
        if (registered) iomux->FDUnregister(this);
        if (fd >= 0) ::close(fd);
        fd = -1;
        server.reset();
    }

    void WebserverPorts(uint16_t http, uint16_t https) override {
        ports.emplace_back(http, https);
        if (http == 0 || scenario.empty()) {
            if (!closing) iomux->Shutdown();
            closing = true;
            return;
        }
        int ends[2];
        if (pipe(ends) != 0) {
            ADD_FAILURE() << "pipe";
            iomux->Shutdown();
            return;
        }
        pid = fork();
        if (pid == 0) {
            ::close(ends[0]);
            if (handOver >= 0) setenv("PEER_CONTROL_FD", std::to_string(handOver).c_str(), 1);
            std::string port = std::to_string(http), tlsPort = std::to_string(https);
            execl("/usr/bin/python3", "python3", script.c_str(), scenario.c_str(), args.webserver->c_str(),
                  port.c_str(), tlsPort.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(ends[1]);
        if (handOver >= 0) ::close(handOver);
        handOver = -1;
        fd = ends[0];
        registered = iomux->FDRegister(fd, this, false);
    }

    void IoContextNotify(bool, bool, int) override {
        iomux->FDUnregister(this);
        registered = false;
        int status = 0;
        waitpid(pid, &status, 0);
        exitSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        closing = true;
        iomux->Shutdown();
    }

    std::string dir;
    AppServiceArgs args;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, uds, tls;
    std::unique_ptr<Webserver> server;
    std::string scenario;
    std::string script = PEER_SCRIPT; // the peer program: scenario, socket, ports
    std::function<void(Webserver*)> setup;
    int handOver = -1; // a descriptor the peer inherits (its number in PEER_CONTROL_FD)
    std::vector<std::pair<uint16_t, uint16_t>> ports;
    pid_t pid = -1;
    int exitSignal = -1, exitCode = -1;
    bool closing = false;
    bool registered = false;
};
