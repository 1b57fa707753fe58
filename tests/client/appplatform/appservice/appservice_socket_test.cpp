/*
 * Checks both orders of ending an AppServiceSocket: shutdown first, with the service closing in
 * answer, and the service closing first, with the shutdown after it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "client/appplatform/appservice/appservice_socket.h"
#include "client/service/clientsockets.h"

namespace {

// A service that finishes closing when told, from the loop.
class ClosingService : public UAppServiceSocket, public UIoExec {
public:
    void AppServiceShutdown() override {
        shutdowns++;
        // Closing is put off to IoExec, so TryClose runs from the loop and not inside the socket's
        // own shutdown call.
        iomux->SetExec(this, nullptr);
    }
    void IoExec(void*) override { socket->TryClose(); }
    IIoMux* iomux = nullptr;
    AppServiceSocket* socket = nullptr;
    int shutdowns = 0;
};

TEST(AppServiceSocket, LoopEndsOnceTheServiceClosed) {
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    std::unique_ptr<ISocketProvider> uds(CreateUDSocketProvider());
    AppServiceArgs args;
    ClosingService service;
    AppServiceSocket socket(iomux.get(), uds.get(), &service, &args);
    service.iomux = iomux.get();
    service.socket = &socket;
    iomux->Shutdown();
    iomux->Run(); // returns only once the service has unregistered
    EXPECT_EQ(service.shutdowns, 1);
    EXPECT_FALSE(socket.Registered());
}

TEST(AppServiceSocket, ShutdownAfterTheServiceClosedCompletesAtOnce) {
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    std::unique_ptr<ISocketProvider> uds(CreateUDSocketProvider());
    AppServiceArgs args;
    ClosingService service;
    AppServiceSocket socket(iomux.get(), uds.get(), &service, &args);
    socket.TryClose();
    // TryClose alone does not unregister the socket. The shutdown that follows finds the service
    // already closed, so it unregisters within the call and never asks the service, hence the
    // count of 0.
    EXPECT_TRUE(socket.Registered());
    socket.Shutdown();
    EXPECT_EQ(service.shutdowns, 0);
    EXPECT_FALSE(socket.Registered());
}

} // namespace
