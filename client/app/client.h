#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/webserver/webserver_plugin.h"

class ISocketProvider;

// The client's own service on the local webserver, under "/client": serves the embedded web user
// interface behind the build prefix and sends page requests without it there.
class Client : public UWebserverPlugin, public IShutdownHandler, public IInstanceLog {
public:
    // socketPath: the webserver's plug-in socket (null: no plug-in); path: "/client".
    Client(IIoMux* iomux, IWebserverPluginProvider* pluginProvider, ISocketProvider* udProvider, const char* socketPath,
           const char* path, const char* servicePassword);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const char* GetAppName() const override { return "client"; }
    const char* GetAppDomain() const override { return ""; }

    // UWebserverPlugin
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                         const char* registeredPathForRequest, uint64_t dataSize) override;

    // IShutdownHandler
    void Shutdown() override;
    void ShutdownTimeout() override;

private:
    void Stop();
    // Leaves the event loop's shutdown handlers once nothing is left to close.
    void TryLeave();

    IIoMux* iomux;
    IWebserverPlugin* plugin = nullptr;
    std::string servicePassword;
    bool stopping = false;
    bool registered = false;
};
