// Feeds any bytes to an app service as its manager's side of the link: length headers (big or
// small, split anywhere) and JSON bodies of any kind, starting and stopping instances on the way.
// The service must keep to the announced lengths, its bound, and its instance tree.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/appservice/appservice.h"
#include "client/core/debug.h"
#include "tests/support/fake_socket.h"

namespace {

// Hands out fake sockets from the heap: the service deletes its socket when the link ends.
class Provider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return nullptr; }
    ISocket* CreateSocket(IIoMux*, USocket* user, IInstanceLog*, bool, ISocketContext*) override {
        socket = new FakeSocket();
        socket->user = user;
        return socket;
    }
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override {
        return CreateSocket(iomux, user, log, false, nullptr);
    }
    FakeSocket* socket = nullptr;
};

class Instance : public AppInstance {
public:
    using AppInstance::AppInstance;
    void Stop() override { Service()->AppStopped(this); }
};

class Service : public AppService {
public:
    using AppService::AppService;
    AppInstance* CreateInstance(AppStartInfo& info) override { return new Instance(this, &info, true); }
    void AppServiceApps(std::vector<AppServiceApp>& apps) override { apps.push_back({"fuzz", false}); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    Provider provider;
    AppServiceStartArgs args;
    args.serviceId = "fuzz";
    args.managerPath = "/nonexistent/manager";
    {
        Service service(iomux.get(), &provider, &args);
        FakeSocket* socket = provider.socket;
        if (!socket) std::abort();
        service.Socket().SocketConnectComplete(socket);
        // in pieces, as a stream arrives
        size_t at = 0;
        while (at < size && !socket->shutdownRequested) {
            size_t piece = 1 + data[at] % 64;
            if (piece > size - at) piece = size - at;
            size_t used = socket->Deliver(data + at, piece);
            if (!used) {
                // a receive wants more than this piece: give it the rest in one go
                used = socket->Deliver(data + at, size - at);
                if (!used) break;
            }
            at += used;
        }
        for (const std::string& sent : socket->sends) {
            if (sent.size() < 4) std::abort();
            size_t length = (size_t(uint8_t(sent[0])) << 24) | (size_t(uint8_t(sent[1])) << 16) |
                            (size_t(uint8_t(sent[2])) << 8) | uint8_t(sent[3]);
            if (length != sent.size() - 4 || length >= 65536) std::abort();
        }
        // the end of the link stops every instance before the service goes
        socket->shutdownRequested = true;
        socket->FinishShutdown();
        service.Socket().Shutdown();
        if (service.HasInstances()) std::abort();
    }
    return 0;
}
