#include "client/app/external_apps_api_provider.h"

#include <cstring>
#include <memory>
#include <vector>

#include "client/app/external_apps.h"
#include "client/app/uappclientmain.h"
#include "client/appplatform/api_message.h"
#include "client/core/debug.h"
#include "client/core/json.h"

namespace {

std::optional<std::string> copy(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

bool same(const std::optional<std::string>& kept, const char* text) {
    if (!kept || !text) return !kept && !text;
    return *kept == text;
}

const char* c(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

const char* s(const char* text) {
    return text ? text : "";
}

} // namespace

ExternalAppsApiProvider::ExternalAppsApiProvider(ExternalApps* apps, UAppClientMain* platform)
    : ApiProvider(apps, EXTERNAL_APPS_API_ID, nullptr), apps(apps), platform(platform) {
    ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider(%p)::ExternalAppsApiProvider()", this);
}

ExternalAppsApiProvider::~ExternalAppsApiProvider() {
    ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider(%p)::~ExternalAppsApiProvider()", this);
    apps->ExternalApiProviderClosed(this);
}

void ExternalAppsApiProvider::UpdateExternalApps(const char* json) {
    text = copy(json);
    for (const Requester& r : requesters) SendList(r);
}

void ExternalAppsApiProvider::TryClose() {
    ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider(%p)::TryClose() startApps=%d", this,
         int(requesters.size()));
    closing = true;
    Close();
}

void ExternalAppsApiProvider::ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json,
                                              uint16_t msg) {
    ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider(%p)::ApiProviderRecv() client=%s consumer=%s src=%s", this,
         s(client), s(consumer), s(src));
    if (closing || apps->Stopping() || msg == JSON_ID_NONE) return;
    const char* mt = json.get_string(msg, "mt");
    if (mt) ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider(%p)::ApiProviderRecv() mt=%s", this, mt);
    Requester& from = FindOrAdd(client, consumer, src);
    if (!mt) return;
    if (!std::strcmp(mt, "GetExternalApps"))
        SendList(from);
    else if (!std::strcmp(mt, "StartExternalApp"))
        StartExternalApp(json, msg);
}

void ExternalAppsApiProvider::ApiProviderConsumerClosed(const char* client, const char* consumer) {
    // Known requesters stay: a web application that comes back still hears of changes.
    ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider(%p)::ApiProviderConsumerClosed() client=%s consumer=%s",
         this, s(client), s(consumer));
}

ExternalAppsApiProvider::Requester& ExternalAppsApiProvider::FindOrAdd(const char* client, const char* consumer,
                                                                       const char* src) {
    for (Requester& r : requesters)
        if (same(r.client, client) && same(r.consumer, consumer) && same(r.src, src)) return r;
    requesters.push_back(Requester{copy(client), copy(consumer), copy(src)});
    return requesters.back();
}

void ExternalAppsApiProvider::Send(const Requester& to, const std::string& msg) {
    SendResult(c(to.client), c(to.consumer), c(to.src), msg.c_str());
}

void ExternalAppsApiProvider::SendList(const Requester& to) {
    Send(to, ApiMessage("ExternalAppsBegin").Text());
    if (text) {
        ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider(%p)::UpdateExternalApps external Apps (%s)", this,
             text->c_str());
        std::string buffer = *text; // the reader works in place
        auto json = std::make_unique<json_io>(buffer.data());
        if (!json->read() || !json->item_count() || json->item(0).type != JSON_TYPE_OBJECT) {
            ILOG(apps->Log(), LOG_BROWSER,
                 "ExternalAppsApiProvider(%p)::UpdateExternalApps failed to decode external apps json", this);
        } else {
            uint16_t array = json->get_array(0, "externalApps");
            uint16_t cursor = 0;
            for (uint16_t app = array == JSON_ID_NONE ? JSON_ID_NONE : json->get_next_object(array, cursor);
                 app != JSON_ID_NONE; app = json->get_next_object(array, cursor)) {
                const char* name = json->get_string(app, "name");
                const char* path = json->get_string(app, "path");
                bool hasId = false;
                uint32_t id = json->get_unsigned(app, "id", &hasId);
                if (!name || !path || !hasId) continue;
                bool hasParam = false;
                const char* param = json->get_string(app, "param", &hasParam);
                Send(to, ApiMessage("ExternalApp")
                             .AddNumber("id", id)
                             .Add("name", name)
                             .Add("path", path)
                             .Add("param", hasParam ? param : nullptr)
                             .AddBool("autostart", json->get_bool(app, "autostart"))
                             .Text());
            }
        }
    }
    Send(to, ApiMessage("ExternalAppsEnd").Text());
}

void ExternalAppsApiProvider::StartExternalApp(json_io& request, uint16_t msg) {
    bool hasId = false;
    const uint32_t id = request.get_unsigned(msg, "id", &hasId);
    if (!hasId || !request.get_string(msg, "path") || !text) return;
    // Only what the list holds for this id is started: the request names an app, never a program.
    std::string buffer = *text;
    auto json = std::make_unique<json_io>(buffer.data());
    if (!json->read() || !json->item_count() || json->item(0).type != JSON_TYPE_OBJECT) return;
    uint16_t array = json->get_array(0, "externalApps");
    if (array == JSON_ID_NONE) return;
    uint16_t cursor = 0;
    for (uint16_t app = json->get_next_object(array, cursor); app != JSON_ID_NONE;
         app = json->get_next_object(array, cursor)) {
        bool listed = false;
        if (json->get_unsigned(app, "id", &listed) != id || !listed) continue;
        const char* path = json->get_string(app, "path");
        if (!path || !json->get_string(app, "name")) continue;
        const char* param = json->get_string(app, "param");
        ILOG(apps->Log(), LOG_BROWSER, "ExternalAppsApiProvider::StartExternalApp (%s) arguments (%s)", path, s(param));
        if (platform) platform->StartExternalApp(path, param);
        return;
    }
}
