// The client service "/client" behind the real webserver, with its real sessions, log downloads and
// GET tasks; its user and the platform are the testbed's own. A Python client
// (client_testbed_test.py) drives it over HTTP and python3-websockets.
//
// client_testbed <folder>: prints "PORT <http>" when it serves. What the user and the platform hear
// goes to stdout, one line each:
//   SUSPEND 1|0            ClientSuspendLogging
//   LOGFILES <n>           the n-th log file list was asked for (its file: <folder>/log<n>)
//   GET <id> <path>        the platform is asked for a file
//   SENT <id> <k>          the k-th confirmation of a chunk of that request
//   DONE <request>         a request object the user handed out reported its end ("%p")
//   CONFIG <session-src>   a "ClientConfig" message reached the user ("-" without "src")
//   UNKNOWN <mt>           a message the client service does not know
//   SESSIONCLOSED          a session ended
//   OPEN <id> 0|1|none     answer to "open <id>": request open, closed, or no such task
//   COUNTS <sessions> <requests> <downloads>   answer to "counts"
// Commands on stdin: "status <name> <int>", "statustext <name> <text>", "config" (a configuration
// change of no session), "go <id>" (the platform sends the rest of a held file), "open <id>",
// "bogus" (a chunk for an id that names no request), "nocert", "counts", "quit".
//
// Platform files: "/contactsphoto/<name>" is 4 chunks of 70000 bytes, byte j of chunk i being
// (i * 7 + j) % 251; with "hold" in the name only the first chunk comes before "go".

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "client/app/client.h"
#include "client/app/webserver_get_tasks.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/iomux.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "tests/support/fake_platform.h"

namespace {

constexpr int PHOTO_CHUNKS = 4;
constexpr size_t PHOTO_CHUNK = 70000;

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Chunks come from the platform's own thread in the real program: here they are posted to the loop,
// never handed over from inside the core's call.
class Platform : public RecordingPlatform, public UIoExec {
public:
    Platform(IIoMux* iomux, std::string folder) : iomux(iomux), folder(std::move(folder)) {}

    void AddLogFiles(DebugReadLog* reader) override {
        lists++;
        say("LOGFILES " + std::to_string(lists));
        reader->AddFile((folder + "/").c_str(), ("log" + std::to_string(lists)).c_str());
    }

    size_t GetCertificateProfile(char* out, const char* certificate, size_t length) override {
        const std::string profile = "<profile>" + std::string(certificate, length) + "</profile>";
        if (out) std::memcpy(out, profile.data(), profile.size());
        return profile.size();
    }

    void WebserverGet(const char* id, const char* path) override {
        say(std::string("GET ") + id + " " + path);
        File& f = files[id];
        f.hold = std::strstr(path, "hold") != nullptr;
        Next(id);
    }

    void WebserverGetSent(const char* id) override {
        File& f = files[id];
        f.confirmed++;
        say(std::string("SENT ") + id + " " + std::to_string(f.confirmed));
        if (f.next < PHOTO_CHUNKS && !f.hold) Next(id);
        if (f.confirmed == PHOTO_CHUNKS) files.erase(id);
    }

    void Go(const std::string& id) {
        auto it = files.find(id);
        if (it == files.end()) return;
        it->second.hold = false;
        // the confirmation of the chunk before is already in: the next one may go
        if (it->second.confirmed == it->second.next && it->second.next < PHOTO_CHUNKS) Next(id);
    }

    void IoExec(void*) override {
        // one posted chunk per turn, in posting order
        auto [id, index] = posted.front();
        posted.erase(posted.begin());
        std::string chunk(PHOTO_CHUNK, '\0');
        for (size_t j = 0; j < PHOTO_CHUNK; j++) chunk[j] = char((index * 7 + j) % 251);
        webserver_get_result(id.c_str(), index == PHOTO_CHUNKS - 1, chunk.size(), chunk.data());
    }

private:
    struct File {
        int next = 0;      // the next chunk to send
        int confirmed = 0; // confirmations so far
        bool hold = false;
    };

    void Next(const std::string& id) {
        File& f = files[id];
        posted.emplace_back(id, f.next++);
        iomux->SetExec(this, nullptr);
    }

    IIoMux* iomux;
    std::string folder;
    int lists = 0;
    std::map<std::string, File> files;
    std::vector<std::pair<std::string, int>> posted;
};

// Reports every end of a request object, then tells the client service.
class DoneReporter : public IClient {
public:
    void RequestDone(void* request) override {
        char id[32];
        std::snprintf(id, sizeof(id), "%p", request);
        say(std::string("DONE ") + id);
        if (client) client->RequestDone(request);
    }
    void ClientConfigChanged(UClient* writer, std::unique_ptr<ClientConfigOrigin> origin) override {
        client->ClientConfigChanged(writer, std::move(origin));
    }
    void ClientStatusChanged(const char* name, int value) override { client->ClientStatusChanged(name, value); }
    void ClientStatusChanged(const char* name, const char* value) override { client->ClientStatusChanged(name, value); }
    Client* client = nullptr;
};

// The user: a configuration of one counter, changed by every "ClientConfig" message, which reaches the
// sessions again on the next loop turn as the client main object does it.
class User : public UClient, public UIoExec {
public:
    User(IIoMux* iomux, Platform* platform, DoneReporter* done) : iomux(iomux), platform(platform), done(done) {}

    UWebserverGet* ClientHttpGet(const char* path) override {
        if (strncasecmp(path, "/1611053/cert.mobileconfig", 26) == 0)
            return new TaskGetCertMobileconfig(done, platform, certificate);
        if (std::strncmp(path, "/contactsphoto", 14) == 0) return new TaskWebserverGet(done, platform, path);
        return nullptr;
    }
    void ClientWriteConfig(json_io& json, uint16_t parent, json_scratch& tmp) override {
        json.add_unsigned(parent, "counter", counter, tmp);
    }
    void ClientWriteConfigOptions(json_io& json, uint16_t parent) override { json.add_bool(parent, "testbed", true); }
    void ClientConfigMessage(json_io& json, uint16_t message, std::unique_ptr<ClientConfigOrigin> origin) override {
        say("CONFIG " + (origin && !origin->src.empty() ? origin->src : std::string("-")));
        counter = json.get_unsigned(message, "counter");
        pending = std::move(origin);
        iomux->SetExec(this, nullptr);
    }
    void IoExec(void*) override { done->ClientConfigChanged(this, std::move(pending)); }
    void ClientSuspendLogging(bool on) override { say(std::string("SUSPEND ") + (on ? "1" : "0")); }
    void ClientFixCert() override { say("FIXCERT"); }
    bool ClientEMailLogAvailable() override { return true; }
    void ClientEMailLog() override { say("EMAILLOG"); }
    void ClientClearLog() override { say("CLEARLOG"); }
    void ClientAutostartSettingsApp(char* buffer, size_t size) override {
        std::snprintf(buffer, size, "%s", "settings-app");
    }
    void ClientStartAutostartSettingsApp(const char* name) override { say(std::string("STARTAPP ") + name); }
    void ClientUnknownMessage(json_io& json, uint16_t message) override {
        say(std::string("UNKNOWN ") + json.get_string(message, "mt"));
    }
    void ClientSessionClosed() override { say("SESSIONCLOSED"); }

    std::string certificate = "-----BEGIN CERTIFICATE-----\nTESTBED\n-----END CERTIFICATE-----\n";

private:
    IIoMux* iomux;
    Platform* platform;
    DoneReporter* done;
    uint32_t counter = 0;
    std::unique_ptr<ClientConfigOrigin> pending;
};

class Testbed : public UWebserver, public UIoContext {
public:
    explicit Testbed(const std::string& folder)
        : folder(folder), iomux(IIoMux::Create(0)), tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()),
          tls(CreateTLSSocketProvider(tcp.get())), platform(iomux.get(), folder), user(iomux.get(), &platform, &done) {
        std::string socketOption = "--webserver=" + folder + "/w";
        const char* argv[] = {"testbed", socketOption.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
    }

    int Run() {
        webserver->Start(this);
        iomux->Run();
        // the tasks know the reporter as their client service: it goes as the client service does
        TaskWebserverGet::Abandon(&done);
        client.reset();
        webserver.reset();
        return failed ? 1 : 0;
    }

    void WebserverPorts(uint16_t http, uint16_t) override {
        if (!http) {
            if (!client) {
                failed = true;
                iomux->Shutdown();
            }
            return;
        }
        if (client) return;
        pluginProvider.reset(CreateWebserverPluginProvider());
        client = std::make_unique<Client>(iomux.get(), pluginProvider.get(), ud.get(), args.webserver->c_str(),
                                          "/client", &platform, &user, "service-pw");
        done.client = client.get();
        registered = iomux->FDRegister(0, this, false);
        say("PORT " + std::to_string(http));
    }

    void IoContextNotify(bool, bool, int) override {
        char buf[4096];
        ssize_t n = read(0, buf, sizeof(buf));
        if (n <= 0) {
            iomux->FDUnregister(this);
            registered = false;
            return;
        }
        input.append(buf, size_t(n));
        size_t nl;
        while ((nl = input.find('\n')) != std::string::npos) {
            std::string line = input.substr(0, nl);
            input.erase(0, nl + 1);
            Command(line);
        }
    }

private:
    void Command(const std::string& line) {
        const size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        const size_t blank2 = rest.find(' ');
        const std::string first = rest.substr(0, blank2);
        const std::string second = blank2 == std::string::npos ? "" : rest.substr(blank2 + 1);
        if (verb == "status") {
            done.ClientStatusChanged(first.c_str(), std::atoi(second.c_str()));
        } else if (verb == "statustext") {
            done.ClientStatusChanged(first.c_str(), second.c_str());
        } else if (verb == "config") {
            done.ClientConfigChanged(&user, nullptr);
        } else if (verb == "go") {
            platform.Go(first);
        } else if (verb == "open") {
            TaskWebserverGet* task = TaskWebserverGet::Find(first.c_str());
            say("OPEN " + first + " " + (!task ? "none" : task->RequestOpen() ? "1" : "0"));
        } else if (verb == "bogus") {
            webserver_get_result("0x1", true, 3, "abc");
        } else if (verb == "nocert") {
            user.certificate.clear();
        } else if (verb == "counts") {
            say("COUNTS " + std::to_string(client->SessionCount()) + " " +
                std::to_string(client->RequestsInProgress()) + " " + std::to_string(client->LogDownloads()));
        } else if (verb == "quit") {
            if (registered) iomux->FDUnregister(this);
            registered = false;
            iomux->Shutdown();
        }
    }

    std::string folder;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    AppServiceArgs args;
    Platform platform;
    DoneReporter done;
    User user;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<Client> client;
    std::string input;
    bool registered = false;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: client_testbed <folder>\n");
        return 2;
    }
    Testbed testbed(argv[1]);
    return testbed.Run();
}
