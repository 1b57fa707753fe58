#include "client/app/external_apps.h"

#include "client/app/external_apps_api_provider.h"
#include "client/core/debug.h"

ExternalApps::ExternalApps(IIoMux* iomux, ISocketProvider* localProvider, IInstanceLog* log, UExternalApps* user,
                           UAppClientMain* platform, const char* password, const char* relayPath)
    : ApiWebsocketClient(iomux, localProvider, nullptr, nullptr, nullptr, log, nullptr, password, "ExternalApps",
                         relayPath),
      user(user) {
    ILOG(log, LOG_BROWSER, "ExternalApps(%p)::ExternalApps()", this);
    provider = new ExternalAppsApiProvider(this, platform); // owned by the bus from now on
}

ExternalApps::~ExternalApps() {
    ILOG(log, LOG_BROWSER, "ExternalApps(%p)::~ExternalApps() externalApiProvider=%p", this, provider);
    iomux->CancelExec(this);
}

void ExternalApps::UpdateExternalApps(const char* json) {
    ILOG(log, LOG_BROWSER, "ExternalApps(%p)::UpdateExternalApps() externalApps=%s", this, json ? json : "");
    if (provider) provider->UpdateExternalApps(json);
}

void ExternalApps::TryClose() {
    ILOG(log, LOG_BROWSER, "ExternalApps(%p)::TryClose apiProvider=%p apiWebsocket=%d closed=%d execCnt=%d", this,
         provider, int(!closed), int(closed), execCnt);
    closeRequested = true;
    if (provider) {
        // its removal step tells ExternalApiProviderClosed, which comes back here
        provider->TryClose();
    } else if (!stopping) {
        stopping = true;
        ApiWebsocketClient::Close();
    } else if (closed && !reported) {
        reported = true;
        // the owner deletes this object: tell it from a step of its own
        execCnt++;
        iomux->SetExec(this, nullptr);
    }
}

void ExternalApps::ExternalApiProviderClosed(ExternalAppsApiProvider* closedProvider) {
    ILOG(log, LOG_BROWSER, "ExternalApps(%p)::ExternalApiProviderClosed externalApiProvider=%p", this, closedProvider);
    if (provider != closedProvider) return;
    provider = nullptr;
    // a provider that goes without being asked (the connection closed it) ends nothing here
    if (closeRequested) TryClose();
}

void ExternalApps::ApiWebsocketClientCloseComplete() {
    ILOG(log, LOG_BROWSER, "ExternalApps(%p)::ApiWebsocketClientCloseComplete stopping=%d closed=%d", this,
         int(stopping), int(closed));
    provider = nullptr;
    closed = true;
    TryClose();
}

void ExternalApps::IoExec(void*) {
    execCnt--;
    user->ExternalAppsApiClientCloseComplete(this); // deletes this
}
