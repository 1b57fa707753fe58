#include "client/app/client.h"

#include <cstring>
#include <strings.h>

#include "client/app/app_client_session.h"
#include "client/app/debuglog.h"
#include "client/app/task_get_log.h"
#include "client/app/webserver_get_tasks.h"
#include "client/core/version.h"
#include "client/webserver/webserver_message.h"

namespace {

// Does the path begin with the text, without regard to ASCII case?
bool starts_with_nocase(const char* path, const char* text) {
    return strncasecmp(path, text, std::strlen(text)) == 0;
}

} // namespace

Client::Client(IIoMux* iomux, IWebserverPluginProvider* pluginProvider, ISocketProvider* udProvider,
               const char* socketPath, const char* path, UDebugReadLog* readLog, UClient* user,
               const char* servicePassword)
    : iomux(iomux), user(user), readLog(readLog), servicePassword(servicePassword ? servicePassword : ""),
      tasks(iomux) {
    logFlags = 0x8001;
    if (!this->readLog) {
        ownReadLog = std::make_unique<DebugLogFiles>();
        this->readLog = ownReadLog.get();
    }
    iomux->RegisterShutdownHandler(this);
    registered = true;
    if (socketPath) {
        plugin = pluginProvider->CreateWebserverPlugin(iomux, udProvider, this, socketPath, path, this);
        plugin->WebsocketListen(nullptr, this);
        // The embedded web files are served from the version folder of this build.
        plugin->HttpListen(nullptr, this, nullptr, nullptr, CLIENT_BUILD);
    }
}

Client::~Client() {
    LogWrite("Client(%p)::~Client %p", static_cast<void*>(this), static_cast<void*>(plugin));
    // Sessions first: their websockets belong to the plug-in.
    sessions.clear();
    // platform requests still waiting for their last chunk no longer report here
    TaskWebserverGet::Abandon(this);
    delete plugin;
    if (registered) iomux->UnregisterShutdownHandler(this);
}

// ---- requests -----------------------------------------------------------------------------------

void Client::WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                             const char*, uint64_t) {
    ILOG(this, LOG_APP, "Client(%p)::WebserverPluginHttpListenResult", static_cast<void*>(this));
    if (requestType != WS_REQUEST_GET || !resourceName) {
        plugin->Cancel(WSP_CANCEL_NOT_FOUND);
        return;
    }
    if (UWebserverGet* request = user ? user->ClientHttpGet(resourceName) : nullptr) {
        requests++;
        plugin->Accept(request);
        return;
    }
    const std::string build = std::string("/") + CLIENT_BUILD;
    if (starts_with_nocase(resourceName, (build + "/log.txt").c_str())) {
        plugin->Accept(new TaskGetLog(this, nullptr)); // deletes itself when done
        return;
    }
    if (starts_with_nocase(resourceName, "/log") || starts_with_nocase(resourceName, (build + "/log").c_str())) {
        plugin->Accept(new TaskGetLog(this, "log.txt"));
        return;
    }
    // A page outside the version folder goes there; everything else is not here.
    if (!plugin->RedirectToPrefixedPath(resourceName, CLIENT_BUILD, std::strlen(CLIENT_BUILD)))
        plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}

void Client::RequestDone(void*) {
    if (requests) requests--;
    TryLeave();
}

void Client::LogDownloadStarted() {
    requests++;
    // logging pauses while its files are read, once for any number of downloads
    if (logDownloads++ == 0 && user) user->ClientSuspendLogging(true);
}

void Client::LogDownloadEnded() {
    if (requests) requests--;
    if (logDownloads && --logDownloads == 0 && user) user->ClientSuspendLogging(false);
    TryLeave();
}

// ---- sessions -----------------------------------------------------------------------------------

void Client::WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                                  const char* registeredPathForRequest, const char* host) {
    ILOG(this, LOG_APP, "Client(%p)::WebserverWebsocketListenResult %s %s (%s)", static_cast<void*>(this),
         resourceName ? resourceName : "", registeredPathForRequest ? registeredPathForRequest : "", host ? host : "");
    if (stopping) {
        plugin->WebsocketAccept(nullptr);
        return;
    }
    sessions.push_back(std::make_unique<AppClientSession>(this, plugin));
}

void Client::SessionClosed(AppClientSession* session) {
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->get() == session) {
            sessions.erase(it);
            return;
        }
    }
}

void Client::ClientConfigChanged(UClient* writer, std::unique_ptr<ClientConfigOrigin> origin) {
    for (auto& session : sessions) {
        const bool isOrigin = origin && origin->session == session->Number() && !origin->src.empty();
        session->SendConfig(writer, isOrigin ? origin->src.c_str() : nullptr);
    }
}

void Client::ClientStatusChanged(const char* name, int value) {
    ILOG(this, LOG_APP, "Client(%p)::ClientStatusChanged %s %i", static_cast<void*>(this), name ? name : "", value);
    for (auto& session : sessions) session->SendStatus(name, &value, nullptr);
}

void Client::ClientStatusChanged(const char* name, const char* value) {
    ILOG(this, LOG_APP, "Client(%p)::ClientStatusChanged %s %s", static_cast<void*>(this), name ? name : "",
         value ? value : "");
    for (auto& session : sessions) session->SendStatus(name, nullptr, value ? value : "");
}

// ---- closing ------------------------------------------------------------------------------------

void Client::WebserverPluginClose(IWebserverPlugin* closed, uint32_t, bool lastUser) {
    if (!lastUser) return;
    delete closed;
    plugin = nullptr;
    // A plug-in the webserver closed is not replaced: the client stops.
    Stop();
}

void Client::Shutdown() {
    LogWrite("Client(%p)::Shutdown", static_cast<void*>(this));
    Stop();
}

void Client::ShutdownTimeout() {
    LogWrite("Client(%p)::ShutdownTimeout %d %d", static_cast<void*>(this), plugin ? 1 : 0, requests ? 1 : 0);
}

void Client::Stop() {
    if (!stopping) {
        LogWrite("Client(%p)::Stop stopping", static_cast<void*>(this));
        stopping = true;
        if (plugin) plugin->Close();
    }
    TryLeave();
}

void Client::TryLeave() {
    if (stopping && !plugin && !requests && registered) {
        registered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}
