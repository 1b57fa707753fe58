// The launcher API behind the real API relay and webserver: the launcher instance connects over the
// relay's local socket and listens for plain websockets on "/launcher". A Python web client
// (launcher_testbed_test.py) logs in on "/apirelay/client".
//
// launcher_testbed <folder>: prints "PORT <http>" when it serves; SIGTERM ends it.
//
// Beside it the providers of external apps and local contacts, with the client main object and the
// platform adapter of the program: the core's messages are handed to the headless shell and its
// answers back to the core by a timer of the loop (the program runs them on two threads). The
// folder holds the configuration ("config.json" with "externalApps") and the address book.
//
// The native user of the testbed reports what it hears to the web side as "AddEvent" texts
// (callback and arguments joined by "|"), and answers "DialGsm" with StartCall (video 2) and a
// PrepareCall of 150 two-byte characters.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/app/browser.h"
#include "client/app/contacts_api_provider.h"
#include "client/app/external_apps.h"
#include "client/app/launcher_api_handler.h"
#include "client/appplatform/api_relay.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/iomux.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/service/tlssocket.h"
#include "client/shell/headless_shell.h"
#include "client/shell/ios_main.h"
#include "client/webserver/webserver.h"

namespace {

std::string s(const char* text) {
    return text ? text : "-";
}

class Reporter : public ULauncherApi {
public:
    void Report(const std::string& text) {
        if (launcher) launcher->AddEvent(0, 0, 0, text.c_str(), nullptr, nullptr);
    }
    void LauncherApiClosed(ILauncherApi*) override { launcher = nullptr; }
    void LauncherApiDisablePowerSaving(bool active) override {
        Report(std::string("DisablePowerSaving|") + (active ? "1" : "0"));
    }
    void LauncherApiDialGsm(const char* number) override {
        Report("DialGsm|" + s(number));
        std::string text;
        for (int i = 0; i < 150; i++) text += "\xC3\xA9";
        launcher->StartCall(nullptr, number, nullptr, 2);
        launcher->PrepareCall(text.c_str());
    }
    void LauncherApiShowIfLocked(const char* key, bool show) override {
        Report("ShowIfLocked|" + s(key) + "|" + (show ? "1" : "0"));
    }
    void LauncherApiAddNotification(const char* key, int type, const char* title, const char*, const char*, const char*,
                                    const char*, const char*, const char*, const char*, const char*, const char*,
                                    void*) override {
        Report("AddNotification|" + s(key) + "|" + std::to_string(type) + "|" + s(title));
    }
    void LauncherApiRemoveNotification(const char* key) override { Report("RemoveNotification|" + s(key)); }
    void LauncherApiSetBadgeCount(const char* key, int count, const char* text) override {
        Report("SetBadgeCount|" + s(key) + "|" + std::to_string(count) + "|" + s(text));
    }
    void LauncherApiSetLangId(const char* language) override { Report("SetLangId|" + s(language)); }
    void LauncherApiSetUser(const char* sip) override { Report("SetUser|" + s(sip)); }
    void LauncherApiClientUrl(const char* address) override { Report("ClientUrl|" + s(address)); }

    ILauncherApi* launcher = nullptr;
};

class Testbed : public UWebserver, public UTimer {
public:
    explicit Testbed(const std::string& folder)
        : folder(folder), iomux(IIoMux::Create(0)), tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()),
          tls(CreateTLSSocketProvider(tcp.get())), dns(IDns::Create(iomux.get())), platform(iomux.get(), folder),
          shell(folder), pump(iomux.get(), this) {
        std::string socketOption = "--webserver=" + folder + "/w";
        const char* argv[] = {"testbed", socketOption.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
    }

    int Run() {
        browser = std::make_unique<Browser>(iomux.get(), &platform, nullptr, folder);
        webserver->Start(this);
        pump.Start(5);
        iomux->Run();
        pump.Cancel();
        launcher.reset();
        relay.reset();
        browser.reset();
        webserver.reset();
        return failed ? 1 : 0;
    }

    void WebserverPorts(uint16_t http, uint16_t) override {
        if (!http) {
            // closed at the end of a run, or never served
            if (!started) {
                failed = true;
                iomux->Shutdown();
            }
            return;
        }
        if (started) return;
        started = true;
        pluginProvider.reset(CreateWebserverPluginProvider());
        std::string local = folder + "/a";
        AppServiceStartArgs relayArgs;
        relay =
            std::make_unique<ApiRelayService>(iomux.get(), pluginProvider.get(), ud.get(), local.c_str(), &relayArgs);
        AppStartInfo relayInfo;
        relayInfo.appName = "apirelay";
        relayInfo.appDomain = "";
        relayInfo.appPassword = "secret";
        relayInfo.webserver = args.webserver->c_str();
        relayInfo.webserverPath = "/apirelay";
        relay->AppStart(relayInfo);

        std::string address = "ws://127.0.0.1:" + std::to_string(http) + "/apirelay/local";
        LauncherApiHandlerService::Settings settings;
        settings.pluginProvider = pluginProvider.get();
        settings.tcpProvider = tcp.get();
        settings.tlsProvider = tls.get();
        settings.dns = dns.get();
        settings.relayAddress = address.c_str();
        settings.password = "service-pw";
        settings.title = "tabulo testbed";
        settings.localPath = local.c_str();
        AppServiceStartArgs launcherArgs;
        launcher = std::make_unique<LauncherApiHandlerService>(iomux.get(), ud.get(), &launcherArgs, settings);
        AppStartInfo info;
        info.appName = "launcherapi";
        info.appDomain = "";
        info.webserver = args.webserver->c_str();
        info.webserverPath = "/launcher";
        launcher->AppStart(info);
        LauncherApiHandler* handler = launcher->Handler();
        reporter.launcher = handler;
        handler->AddUser(&reporter);
        handler->SetClose(true);
        handler->SetServicePwd("service-pw");
        contacts_start(handler, &platform);
        browser->StartExternalApps(std::make_unique<ExternalApps>(iomux.get(), ud.get(), browser.get(), browser.get(),
                                                                  &platform, "service-pw", local.c_str()));
        std::printf("PORT %u\n", http);
        std::fflush(stdout);
    }

    // The shell's turn: it takes the core's messages, the core runs its answers.
    void TimerOnTimeout(ITimer*) override {
        shell.DrainMessages();
        for (uint32_t next = platform.CoreEventDispatch(readPosition); next != readPosition;
             next = platform.CoreEventDispatch(readPosition))
            readPosition = next;
        pump.Start(5);
    }

private:
    std::string folder;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    std::unique_ptr<IDns> dns;
    ios_main platform;
    HeadlessShell shell;
    ITimer pump;
    uint32_t readPosition = 0;
    AppServiceArgs args;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<ApiRelayService> relay;
    std::unique_ptr<LauncherApiHandlerService> launcher;
    Reporter reporter;
    bool started = false;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launcher_testbed <folder>\n");
        return 2;
    }
    Testbed testbed(argv[1]);
    return testbed.Run();
}
