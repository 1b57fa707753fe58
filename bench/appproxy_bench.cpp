// The app proxy behind the webserver, measured by wrk beside nginx (direct, and as a proxy_pass
// front to the same TLS upstream, with proxy_cache for cached files). The driver,
// appproxy_bench.py, makes the test CA and the nginx instances and starts this program again with
// "--serve <folder>" (the proxy then trusts the CA through SSL_CERT_FILE).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "client/appplatform/appproxy.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"

namespace {

class Serve : public UWebserver, public UAppProxy {
public:
    explicit Serve(const std::string& folder)
        : folder(folder), iomux(IIoMux::Create(1900)), tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()),
          tls(CreateTLSSocketProvider(tcp.get())) {
        args.webserver = folder + "/w";
        args.httpPort = 0;
        args.httpsPort = 0;
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
    }
    int Run() {
        webserver->Start(this);
        iomux->Run();
        service.reset();
        webserver.reset();
        return 0;
    }
    void WebserverPorts(uint16_t http, uint16_t) override {
        if (!http) {
            iomux->Shutdown();
            return;
        }
        if (service) return;
        port = http;
        pluginProvider.reset(CreateWebserverPluginProvider());
        AppServiceStartArgs serviceArgs;
        service = std::make_unique<AppProxyService>(iomux.get(), ud.get(), pluginProvider.get(), tcp.get(), tls.get(),
                                                    &serviceArgs, this, true);
        std::string cache = folder + "/cache";
        AppStartInfo info;
        info.appName = "appproxy";
        info.appDomain = "";
        info.appPassword = "bench";
        info.webserver = args.webserver->c_str();
        info.webserverPath = "/appproxy";
        info.workingPath = cache.c_str();
        service->AppStart(info);
    }
    void AppProxyReady(IWebserverPlugin*, const char*, int32_t) override {
        std::printf("PORT %u\n", port);
        std::fflush(stdout);
    }
    void AppProxyConnectionState(const char*, bool) override {}

private:
    std::string folder;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<AppProxyService> service;
    uint16_t port = 0;
};

} // namespace

int main(int argc, char** argv) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (argc >= 3 && !std::strcmp(argv[1], "--serve")) return Serve(argv[2]).Run();
    // Options meant for the Google Benchmark programs beside this one are ignored.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, self, static_cast<char*>(nullptr));
    std::perror("appproxy_bench: driver");
    return 127;
}
