// The app proxy behind the real webserver. A Python driver (appproxy_testbed_test.py) sends browser
// requests to "/appproxy/ext/..." and plays the servers and proxies behind it.
//
// appproxy_testbed <folder> [--no-plain-http] [--scale=N]: the cache lies in <folder>/cache.
// Prints "PORT <http> <https>" when the webserver serves, "READY <path> <type>" when the proxy has
// registered its path, "CONN <text> <up>" for every connection report, "STOPPED" when the instance
// has stopped. Commands on the standard input, one a line:
//   cacheable <url> <file>    IAppProxy::Cacheable
//   reports <0|1>             IAppProxy::ReportConnections
//   stop                      stops the instance (the service stays)
//   start                     starts a new instance
// --scale=N divides the proxy's waits by N (tests of retries and expiries); --reuse-wait=MS sets the
// wait of a lone cacheable request (a longer one keeps the test of two requests within it steady on
// a loaded machine). SIGTERM ends it.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "client/appplatform/appproxy.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/iomux.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"

namespace {

class Testbed : public UWebserver, public UAppProxy, public UIoContext {
public:
    Testbed(const std::string& folder, bool plainHttp, unsigned scale, unsigned reuseWait)
        : folder(folder), plainHttp(plainHttp), scale(scale), reuseWait(reuseWait), iomux(IIoMux::Create(0)),
          tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()), tls(CreateTLSSocketProvider(tcp.get())) {
        std::string socketOption = "--webserver=" + folder + "/w";
        const char* argv[] = {"testbed", socketOption.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
    }

    int Run() {
        webserver->Start(this);
        iomux->Run();
        if (registered) iomux->FDUnregister(this);
        service.reset();
        webserver.reset();
        return failed ? 1 : 0;
    }

    void WebserverPorts(uint16_t http, uint16_t https) override {
        if (!http) {
            if (!started) failed = true;
            iomux->Shutdown();
            return;
        }
        if (started) return;
        started = true;
        pluginProvider.reset(CreateWebserverPluginProvider());
        AppServiceStartArgs serviceArgs;
        service = std::make_unique<AppProxyService>(iomux.get(), ud.get(), pluginProvider.get(), tcp.get(), tls.get(),
                                                    &serviceArgs, this, plainHttp);
        service->logFlags = LOG_APP_PROXY;
        AppProxyTimings& t = service->timings;
        t.retryFirstMs /= scale;
        t.retryLimitMs /= scale;
        t.websocketConnectMs /= scale;
        t.retainMs /= scale;
        t.manifestStartMs /= scale;
        t.manifestRetryMs /= scale;
        if (reuseWait) t.reuseWaitMs = reuseWait;
        Start();
        registered = iomux->FDRegister(0, this, false);
        std::printf("PORT %u %u\n", http, https);
        std::fflush(stdout);
    }

    void Start() {
        std::string cache = folder + "/cache";
        AppStartInfo info;
        info.appName = "appproxy";
        info.appDomain = "";
        info.appPassword = "secret";
        info.webserver = args.webserver->c_str();
        info.webserverPath = "/appproxy";
        info.workingPath = cache.c_str();
        info.logFlags = LOG_APP_PROXY;
        service->AppStart(info);
    }

    void AppProxyReady(IWebserverPlugin*, const char* path, int32_t pathType) override {
        Say("READY " + std::string(path ? path : "") + " " + std::to_string(pathType));
    }

    void AppProxyConnectionState(const char* text, bool up) override {
        Say("CONN " + std::string(text) + " " + (up ? "1" : "0"));
    }

    void IoContextNotify(bool, bool, int) override {
        char buf[4096];
        ssize_t n = read(0, buf, sizeof(buf));
        if (n <= 0) {
            iomux->FDUnregister(this);
            registered = false;
            return;
        }
        input.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = input.find('\n')) != std::string::npos) {
            std::string line = input.substr(0, nl);
            input.erase(0, nl + 1);
            Command(line);
        }
    }

private:
    void Say(const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

    void Command(const std::string& line) {
        if (line.rfind("cacheable ", 0) == 0) {
            std::string rest = line.substr(10);
            size_t blank = rest.find(' ');
            std::string url = rest.substr(0, blank);
            std::string file = blank == std::string::npos ? "" : rest.substr(blank + 1);
            service->Cacheable(url.c_str(), file.c_str());
        } else if (line.rfind("reports ", 0) == 0) {
            service->ReportConnections(line.substr(8) == "1");
        } else if (line == "stop") {
            service->AppStop("appproxy", "");
            WatchStop();
            return;
        } else if (line == "start") {
            Start();
        }
        Say("OK " + line);
    }

    // The instance leaves the service once it has stopped.
    void WatchStop() {
        if (!service->HasInstances()) {
            Say("STOPPED");
            return;
        }
        if (!stopWatch) stopWatch = std::make_unique<Poll>(this);
        stopWatch->timer.Start(5);
    }

    struct Poll : public UTimer {
        explicit Poll(Testbed* bed) : bed(bed), timer(bed->iomux.get(), this) {}
        void TimerOnTimeout(ITimer*) override { bed->WatchStop(); }
        Testbed* bed;
        ITimer timer;
    };

    std::string folder;
    bool plainHttp;
    unsigned scale;
    unsigned reuseWait;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<AppProxyService> service;
    std::unique_ptr<Poll> stopWatch;
    std::string input;
    bool started = false;
    bool failed = false;
    bool registered = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: appproxy_testbed <folder> [--no-plain-http] [--scale=N]\n");
        return 2;
    }
    bool plainHttp = true;
    unsigned scale = 1;
    unsigned reuseWait = 0;
    for (int i = 2; i < argc; i++) {
        if (!std::strncmp(argv[i], "--reuse-wait=", 13)) reuseWait = static_cast<unsigned>(std::atoi(argv[i] + 13));
        if (!std::strcmp(argv[i], "--no-plain-http")) plainHttp = false;
        if (!std::strncmp(argv[i], "--scale=", 8)) scale = static_cast<unsigned>(std::atoi(argv[i] + 8));
    }
    if (scale == 0) scale = 1;
    Testbed testbed(argv[1], plainHttp, scale, reuseWait);
    return testbed.Run();
}
