// The API relay behind the real webserver with two native peers of ours: peer "A" on the relay's
// local stream socket, peer "B" on "/apirelay/local" with the app login. A Python client
// (api_relay_testbed_test.py) plays the web applications on "/apirelay/client".
//
// api_relay_testbed <folder>: prints "PORT <http>" when it serves; SIGTERM ends it.
//
// Both peers provide "com.quorvalinde.launcher" (model {"peer":name}); B also provides "x". Peer A
// consumes "com.quorvalinde.phone" and records what its consumer hears. A provider answers the "cmd"
// of a request's "msg":
//   "echo": a result {"peer": name, "echo": msg.data}
//   "request": A's consumer asks provider "*" of the phone API with msg.data, then the result
//   "report": a result {"events": [...], "refs": count of phone announcements}
//   "leave": the peer closes (its APIs are withdrawn at the web clients)

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/api_relay.h"
#include "client/appplatform/api_websocket_client.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/iomux.h"
#include "client/core/json.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"

namespace {

const char PHONE[] = "com.quorvalinde.phone";

// Passed to both peers as their instance log; its flags are also the relay's unless the trace is
// set to "app".
class Log : public IInstanceLog {
public:
    // API_RELAY_TRACE=all: every line of everything; =app: only the relay's own lines
    Log() { logFlags = Tracing("all") ? ~0ull : 0; }
    // The variable has to equal the word exactly; when it is unset, nothing is traced.
    static bool Tracing(const char* what) {
        const char* trace = getenv("API_RELAY_TRACE");
        return trace && !std::strcmp(trace, what);
    }
    const char* GetAppName() const override { return "api_relay_testbed"; }
    const char* GetAppDomain() const override { return ""; }
};

std::string quoted(const char* text) {
    std::string escaped(6 * std::strlen(text) + 1, '\0');
    int64_t n = json_io::write_string(text, std::strlen(text), escaped.data(), escaped.size());
    return "\"" + std::string(escaped.data(), n > 0 ? static_cast<size_t>(n) : 0) + "\"";
}

class Peer;

// Turns what the consumer hears into short text lines in a vector that belongs to the Peer, where
// the "report" command reads them.
class PhoneConsumer : public ApiConsumer {
public:
    PhoneConsumer(ApiWebsocketClient* client, std::vector<std::string>* events)
        : ApiConsumer(client, PHONE), events(events) {}
    void ApiConsumerUpdate(json_io& json, uint16_t api) override { Note("update", json, api); }
    void ApiConsumerObsolete(json_io& json, uint16_t api) override { Note("obsolete", json, api); }
    // An answer with data "d" from provider "p" is noted as "result:d:p"; a missing part leaves
    // its place empty, so the colons stay.
    void ApiConsumerRecv(const char* provider, const char*, json_io& json, uint16_t msg) override {
        const char* data = json.get_string(msg, "data");
        events->push_back(std::string("result:") + (data ? data : "") + ":" + (provider ? provider : ""));
    }

private:
    void Note(const char* what, json_io& json, uint16_t api) {
        const char* v = json.get_string(api, "v");
        events->push_back(std::string(what) + ":" + (v ? v : ""));
    }
    std::vector<std::string>* events;
};

class Provider : public ApiProvider {
public:
    // Defined below Peer, because Provider and Peer refer to each other and the base constructor
    // needs Peer as a complete type.
    Provider(Peer* peer, const char* apiId);
    void ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json,
                         uint16_t msg) override;

private:
    Peer* peer;
};

// One native client of the relay. The APIs it creates attach themselves to the client through
// their constructors, and Peer itself does not delete them. Either uri or localPath is given and
// the other is null, which selects the way to the relay.
class Peer : public ApiWebsocketClient {
public:
    Peer(IIoMux* iomux, ISocketProvider* ud, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns, IInstanceLog* log,
         const char* name, const char* uri, const char* localPath, bool consumes, bool providesX)
        : ApiWebsocketClient(iomux, ud, tcp, tls, dns, log, uri, "secret", name, localPath), name(name) {
        launcher = new Provider(this, "com.quorvalinde.launcher");
        // the model carries a secret, as the launcher's does: the relay's trace masks it
        std::string model = "{\"peer\":" + quoted(name) + ",\"servicePwd\":\"model-secret-" + name + "\"}";
        launcher->SetModel(model.c_str());
        if (providesX) new Provider(this, "x");
        // Without a phone consumer the pointer stays null, and the "request" command checks for
        // that.
        if (consumes) phone = new PhoneConsumer(this, &events);
    }

    // The flag is set before the hook runs, because the hook leads to CheckPeersClosed, which
    // reads it.
    void ApiWebsocketClientCloseComplete() override {
        closed = true;
        if (onClosed) onClosed();
    }

    std::string name;
    Provider* launcher;
    PhoneConsumer* phone = nullptr;
    std::vector<std::string> events;
    bool closed = false;
    std::function<void()> onClosed;
};

Provider::Provider(Peer* peer, const char* apiId) : ApiProvider(peer, apiId, apiId), peer(peer) {}

// Builds the answer in steps: it opens an object with the peer's name, lets the command add
// members and closes the object at the end. An unknown command, or "request" at a peer without a
// phone consumer, is thus answered with the name alone. A message without "cmd" gets no answer at
// all.
void Provider::ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json, uint16_t msg) {
    const char* cmd = json.get_string(msg, "cmd");
    const char* data = json.get_string(msg, "data");
    std::string result = "{\"peer\":" + quoted(peer->name.c_str());
    if (!cmd) return;
    if (!std::strcmp(cmd, "echo")) {
        result += ",\"echo\":" + quoted(data ? data : "");
    } else if (!std::strcmp(cmd, "request") && peer->phone) {
        std::string request = "{\"data\":" + quoted(data ? data : "") + "}";
        // The phone API's answer does not travel back with this result. It reaches ApiConsumerRecv
        // later and becomes visible through "report".
        peer->phone->SendRequest("*", "r", request.c_str());
    } else if (!std::strcmp(cmd, "report")) {
        result += ",\"events\":[";
        // The comma goes before every entry but the first, so an empty list yields [].
        for (size_t i = 0; i < peer->events.size(); i++) result += (i ? "," : "") + quoted(peer->events[i].c_str());
        result += "],\"refs\":" + std::to_string(peer->ProviderCount(PHONE));
    } else if (!std::strcmp(cmd, "leave")) {
        peer->Close();
        // No result is sent for "leave", as the connection it would use is being closed.
        return;
    }
    result += "}";
    SendResult(client, consumer, src, result.c_str());
}

// Owns the loop, the webserver, the relay and both peers. Run starts the webserver, which reports
// its ports through WebserverPorts; only then are the relay and the peers built, since peer B
// needs the port for its address. On the way down, Shutdown closes the peers and CheckPeersClosed
// gives up the shutdown handler once both are done.
class Testbed : public UWebserver, public IShutdownHandler {
public:
    // The initializers depend on the order in which the members are declared: tls is built on tcp,
    // and dns on iomux, so both must come after them.
    explicit Testbed(const std::string& folder)
        : folder(folder), iomux(IIoMux::Create(0)), tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()),
          tls(CreateTLSSocketProvider(tcp.get())), dns(IDns::Create(iomux.get())) {
        std::string socketOption = "--webserver=" + folder + "/w";
        // Port 0 leaves the choice to the system, so several testbeds can run side by side; the
        // real number comes with WebserverPorts.
        const char* argv[] = {"testbed", socketOption.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
        iomux->RegisterShutdownHandler(this);
    }

    // Blocks until the loop ends. The objects are then released from the users down to what they
    // use: peers, relay, webserver. The return value becomes the exit code of the process.
    int Run() {
        webserver->Start(this);
        iomux->Run();
        peerA.reset();
        peerB.reset();
        relay.reset();
        webserver.reset();
        return failed ? 1 : 0;
    }

    void WebserverPorts(uint16_t http, uint16_t) override {
        // A zero port means that the webserver does not serve. Relay and peers do not exist yet at
        // this point, which is why the shutdown path tests their pointers.
        if (!http) {
            failed = true;
            iomux->Shutdown();
            return;
        }
        pluginProvider.reset(CreateWebserverPluginProvider());
        std::string local = folder + "/a";
        AppServiceStartArgs serviceArgs;
        relay =
            std::make_unique<ApiRelayService>(iomux.get(), pluginProvider.get(), ud.get(), local.c_str(), &serviceArgs);
        // With the trace set to "app" the relay logs its own lines while log.logFlags, which the
        // peers see, stays 0.
        relay->logFlags = Log::Tracing("app") ? LOG_APP : log.logFlags;
        AppStartInfo info;
        info.appName = "apirelay";
        info.appDomain = "";
        // Has to equal the password that Peer hands to its client, or peer B cannot log in.
        info.appPassword = "secret";
        info.webserver = args.webserver->c_str();
        info.webserverPath = "/apirelay";
        info.logFlags = relay->logFlags;
        // The relay is started before the peers are created, as they are clients of it.
        relay->AppStart(info);
        std::string uri = "ws://127.0.0.1:" + std::to_string(http) + "/apirelay/local";
        // Peer A has no address but a socket path, and peer B the reverse. The two flags at the
        // end make A the phone consumer and B the provider of "x".
        peerA = std::make_unique<Peer>(iomux.get(), ud.get(), tcp.get(), tls.get(), dns.get(), &log, "A", nullptr,
                                       local.c_str(), true, false);
        peerB = std::make_unique<Peer>(iomux.get(), ud.get(), tcp.get(), tls.get(), dns.get(), &log, "B", uri.c_str(),
                                       nullptr, false, true);
        // Both peers share one hook, because shutdown goes on only after the later of the two has
        // closed.
        peerA->onClosed = peerB->onClosed = [this] { CheckPeersClosed(); };
        std::printf("PORT %u\n", http);
        // Output to a pipe is buffered in blocks, so without the flush a client waiting for the
        // PORT line would not see it while the loop runs.
        std::fflush(stdout);
    }

    void Shutdown() override {
        // the peers go first; the relay's service stops on its own shutdown handler
        shuttingDown = true;
        if (peerA) peerA->Close();
        if (peerB) peerB->Close();
        // Needed for the cases in which no close is awaited any more: there are no peers, or both
        // have left before.
        CheckPeersClosed();
    }

    // Called on each peer's close and at the end of Shutdown. A peer that closes through "leave"
    // while the testbed serves changes nothing here, since shuttingDown is still false.
    void CheckPeersClosed() {
        if (!shuttingDown || registered == false) return;
        if ((peerA && !peerA->closed) || (peerB && !peerB->closed)) return;
        // Cleared before the call, so that a further close notice finds it false and the handler
        // is not unregistered twice.
        registered = false;
        iomux->UnregisterShutdownHandler(this);
    }
    void ShutdownTimeout() override {}

private:
    Log log;
    std::string folder;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    std::unique_ptr<IDns> dns;
    // Declared before the webserver, which holds a pointer to it, so it is destroyed after it.
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<ApiRelayService> relay;
    std::unique_ptr<Peer> peerA, peerB;
    bool failed = false;
    bool shuttingDown = false;
    bool registered = true;
};

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 marks wrong usage, apart from the 1 that Run returns when the webserver could
    // not serve.
    if (argc != 2) {
        std::fprintf(stderr, "usage: api_relay_testbed <folder>\n");
        return 2;
    }
    Testbed testbed(argv[1]);
    return testbed.Run();
}
