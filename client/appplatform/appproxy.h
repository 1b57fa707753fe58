#pragma once

#include <cstdint>

class IWebserverPlugin;

// The app proxy service towards the client main object, and the client main object's callbacks.

class IAppProxy {
public:
    virtual ~IAppProxy() = default;
    virtual void Cacheable(const char* url, const char* fileName) = 0;
    // Whether connection reports are wanted; switching on reports every open connection at once.
    virtual void ReportConnections(bool on) = 0;
};

class UAppProxy {
public:
    virtual ~UAppProxy() = default;
    // The passthrough path is registered: the web user interface may load.
    virtual void AppProxyReady(IWebserverPlugin* plugin, const char* path, int32_t pathType) = 0;
    // A proxied connection ("ws://server/path", "https://...") is up or down.
    virtual void AppProxyConnectionState(const char* url, bool up) = 0;
};
