#pragma once

#include <string>

#include "client/app/external_apps_api.h"
#include "client/appplatform/api_websocket_client.h"
#include "client/core/iomux.h"

class ExternalAppsApiProvider;
class UAppClientMain;

// The external apps client: its own connection to the API relay's local socket, carrying the
// provider of "com.quorvalinde.externalapps". The client main object owns it, hands it every new
// list and closes it at shutdown; it deletes it after ExternalAppsApiClientCloseComplete, which
// comes from a posted step (never from inside one of the client's own calls).
class ExternalApps : public ApiWebsocketClient, public UIoExec, public IExternalApps {
public:
    // localProvider: the Unix-domain provider; relayPath: the relay's local socket; log: the
    // client main object's log; platform starts the programs.
    ExternalApps(IIoMux* iomux, ISocketProvider* localProvider, IInstanceLog* log, UExternalApps* user,
                 UAppClientMain* platform, const char* password, const char* relayPath);
    ~ExternalApps() override;

    // IExternalApps
    void UpdateExternalApps(const char* json) override;
    void Close() override { TryClose(); }

    // Closes in steps: the provider first, then the connection; the user hears when both are gone.
    void TryClose();
    // The provider has gone (its removal step deletes it).
    void ExternalApiProviderClosed(ExternalAppsApiProvider* provider);
    // While true, requests of the web applications are ignored.
    bool Stopping() const { return stopping || closeRequested; }
    ExternalAppsApiProvider* Provider() const { return provider; }
    IInstanceLog* Log() const { return log; }

protected:
    void ApiWebsocketClientCloseComplete() override;

private:
    // UIoExec: the close report, from a clean stack.
    void IoExec(void* context) override;

    UExternalApps* user;
    ExternalAppsApiProvider* provider = nullptr; // owned by the bus
    bool stopping = false;
    bool closed = false;
    bool closeRequested = false;
    bool reported = false;
    int execCnt = 0;
};
