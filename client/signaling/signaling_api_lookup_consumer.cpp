#include "client/signaling/signaling_api_lookup_consumer.h"

#include <cstring>
#include <vector>

#include "client/core/json.h"
#include "client/signaling/signaling_app.h"

SignalingApiLookupConsumer::SignalingApiLookupConsumer(ApiWebsocketClient* client, SignalingApp* app)
    : ApiConsumer(client, "com.quorvalinde.phonelookup"), app(app) {}

SignalingApiLookupConsumer::~SignalingApiLookupConsumer() {
    app->Log("SignalingApiLookupConsumer(%p)::~SignalingApiLookupConsumer", static_cast<void*>(this));
}

void SignalingApiLookupConsumer::ApiConsumerRecv(const char* provider, const char* src, json_io& json, uint16_t msg) {
    const char* mt = msg != JSON_ID_NONE ? json.get_string(msg, "mt") : nullptr;
    if (!mt || std::strcmp(mt, "LookupInfo")) {
        app->Log("SignalingApiLookupConsumer::ApiConsumerRecv %s from %s not handled", mt ? mt : "-",
                 provider ? provider : "-");
        return;
    }
    app->LookupResult(src, json, msg);
}

void SignalingApiLookupConsumer::Lookup(const char* src, const char* number, const char* prefixIntl,
                                        const char* prefixNtl, const char* prefixExt, const char* country,
                                        const char* area, const char* subscriber) {
    if (!number) return;
    // the texts come from the PBX's dial plan and the far party: sized to them
    size_t size = 256;
    for (const char* t : {src, number, prefixIntl, prefixNtl, prefixExt, country, area, subscriber})
        if (t) size += 2 * std::strlen(t) + 32;
    std::vector<char> text(size), out(size * 2);
    json_io json(text.data());
    uint16_t msg = json.add_object(JSON_ID_NONE, nullptr);
    json.add_string(msg, "mt", "Lookup");
    json.add_string(msg, "lookup", number);
    const std::pair<const char*, const char*> fields[] = {
        {"prefixIntl", prefixIntl}, {"prefixNtl", prefixNtl}, {"prefixExt", prefixExt},
        {"country", country},       {"area", area},           {"subscriber", subscriber}};
    for (const auto& [name, value] : fields)
        if (value) json.add_string(msg, name, value);
    SendRequestJson("*", src, json, msg, out.data(), out.size());
}
