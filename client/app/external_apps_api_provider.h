#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "client/appplatform/api_websocket_client.h"

class ExternalApps;
class UAppClientMain;

// The API the external apps client offers the web applications.
inline constexpr const char* EXTERNAL_APPS_API_ID = "com.quorvalinde.externalapps";

// Offers the configured local programs on the API bus: sends the list, framed by
// "ExternalAppsBegin" and "ExternalAppsEnd", to every web application that asked for it (again
// whenever the list changes), and starts a listed program through the platform. Owned by the bus
// (its removal step deletes it); it tells its connection when it goes.
class ExternalAppsApiProvider : public ApiProvider {
public:
    ExternalAppsApiProvider(ExternalApps* apps, UAppClientMain* platform);
    ~ExternalAppsApiProvider() override;

    // The list text: a root object with the array "externalApps"; sent again to every requester.
    void UpdateExternalApps(const char* json);
    // Closes the provider (its removal follows in a posted step).
    void TryClose();

    // ApiProvider
    void ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json,
                         uint16_t msg) override;
    void ApiProviderConsumerClosed(const char* client, const char* consumer) override;

    size_t RequesterCount() const { return requesters.size(); }

private:
    // One web application that sent a request (each part may be none).
    struct Requester {
        std::optional<std::string> client, consumer, src;
    };

    Requester& FindOrAdd(const char* client, const char* consumer, const char* src);
    void SendList(const Requester& to);
    void Send(const Requester& to, const std::string& msg);
    void StartExternalApp(json_io& json, uint16_t msg);

    ExternalApps* apps;
    UAppClientMain* platform;
    std::optional<std::string> text;
    bool closing = false;
    std::list<Requester> requesters;
};
