#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "client/app/client_user.h"
#include "client/core/debug.h"
#include "client/core/debugreadlog.h"
#include "client/core/iomux.h"
#include "client/core/stask.h"
#include "client/webserver/webserver_plugin.h"

class ISocketProvider;
class AppClientSession;

// The client's own service on the local webserver, under "/client": serves the embedded web user
// interface behind the build prefix, answers the dynamic GET requests (the user's request objects
// and the log download) and keeps the sessions of the web user interface, through which it reads
// and changes the configuration. Event-loop thread only.
class Client : public UWebserverPlugin, public IShutdownHandler, public IInstanceLog, public IClient {
public:
    // socketPath: the webserver's plug-in socket (null: no plug-in); path: "/client"; readLog: the
    // log download's file list (null: the data folder's own files).
    Client(IIoMux* iomux, IWebserverPluginProvider* pluginProvider, ISocketProvider* udProvider, const char* socketPath,
           const char* path, UDebugReadLog* readLog, UClient* user, const char* servicePassword);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const char* GetAppName() const override { return "client"; }
    const char* GetAppDomain() const override { return ""; }

    // UWebserverPlugin
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                         const char* registeredPathForRequest, uint64_t dataSize) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                              const char* registeredPathForRequest, const char* host) override;

    // IShutdownHandler
    void Shutdown() override;
    void ShutdownTimeout() override;

    // IClient
    void RequestDone(void* request) override;
    void ClientConfigChanged(UClient* writer, std::unique_ptr<ClientConfigOrigin> origin) override;
    void ClientStatusChanged(const char* name, int value) override;
    void ClientStatusChanged(const char* name, const char* value) override;

    // ---- for the sessions and the log downloads ----
    IIoMux* Iomux() const { return iomux; }
    UClient* User() const { return user; }
    const char* ServicePassword() const { return servicePassword.c_str(); }
    UDebugReadLog* ReadLog() const { return readLog; }
    STaskContext* Tasks() { return &tasks; }
    // A log download begins (counted as a request; the first one suspends logging) or ends.
    void LogDownloadStarted();
    void LogDownloadEnded();
    // The session has closed: it is deleted.
    void SessionClosed(AppClientSession* session);
    // The sessions' number counter: every session gets its own.
    uint64_t NextSessionNumber() { return ++sessionNumbers; }

    size_t SessionCount() const { return sessions.size(); }
    uint32_t RequestsInProgress() const { return requests; }
    uint32_t LogDownloads() const { return logDownloads; }

private:
    void Stop();
    // Leaves the event loop's shutdown handlers once nothing is left to close.
    void TryLeave();

    IIoMux* iomux;
    IWebserverPlugin* plugin = nullptr;
    UClient* user;
    std::unique_ptr<UDebugReadLog> ownReadLog;
    UDebugReadLog* readLog;
    std::string servicePassword;
    STaskContext tasks;
    std::list<std::unique_ptr<AppClientSession>> sessions;
    uint64_t sessionNumbers = 0;
    uint32_t requests = 0;
    uint32_t logDownloads = 0;
    bool stopping = false;
    bool registered = false;
};
