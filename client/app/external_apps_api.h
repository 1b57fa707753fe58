#pragma once

// The external apps client (configured local programs offered on the API bus) as the client main
// object drives it.
class IExternalApps {
public:
    virtual ~IExternalApps() = default;
    // The list as JSON text: a root object with the array "externalApps".
    virtual void UpdateExternalApps(const char* json) = 0;
    // Closes; the owner hears ExternalAppsApiClientCloseComplete.
    virtual void Close() = 0;
};

class UExternalApps {
public:
    virtual ~UExternalApps() = default;
    virtual void ExternalAppsApiClientCloseComplete(IExternalApps* apps) = 0;
};
