#include "client/app/client.h"

#include <cstring>

#include "client/core/version.h"
#include "client/webserver/webserver_message.h"

Client::Client(IIoMux* iomux, IWebserverPluginProvider* pluginProvider, ISocketProvider* udProvider,
               const char* socketPath, const char* path, const char* servicePassword)
    : iomux(iomux), servicePassword(servicePassword ? servicePassword : "") {
    logFlags = 0x8001;
    iomux->RegisterShutdownHandler(this);
    registered = true;
    if (socketPath) {
        plugin = pluginProvider->CreateWebserverPlugin(iomux, udProvider, this, socketPath, path, this);
        // The embedded web files are served from the version folder of this build.
        plugin->HttpListen(nullptr, this, nullptr, nullptr, CLIENT_BUILD);
    }
}

Client::~Client() {
    LogWrite("Client(%p)::~Client %p", static_cast<void*>(this), static_cast<void*>(plugin));
    delete plugin;
    if (registered) iomux->UnregisterShutdownHandler(this);
}

void Client::WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                             const char*, uint64_t) {
    LogWrite("Client(%p)::WebserverPluginHttpListenResult", static_cast<void*>(this));
    if (requestType != WS_REQUEST_GET) {
        plugin->Cancel(WSP_CANCEL_NOT_FOUND);
        return;
    }
    // A page outside the version folder goes there; everything else is not here.
    if (!plugin->RedirectToPrefixedPath(resourceName, CLIENT_BUILD, std::strlen(CLIENT_BUILD)))
        plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}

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
    LogWrite("Client(%p)::ShutdownTimeout %d %d", static_cast<void*>(this), plugin ? 1 : 0, 0);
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
    if (stopping && !plugin && registered) {
        registered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}
