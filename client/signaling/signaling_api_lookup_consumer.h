#pragma once

#include "client/appplatform/api_websocket_client.h"

class SignalingApp;

// The PBX's phone-lookup API ("com.quorvalinde.phonelookup"): numbers to names.
class SignalingApiLookupConsumer : public ApiConsumer {
public:
    SignalingApiLookupConsumer(ApiWebsocketClient* client, SignalingApp* app);
    ~SignalingApiLookupConsumer() override;

    void ApiConsumerRecv(const char* provider, const char* src, json_io& json, uint16_t msg) override;
    // "Lookup" to every provider; absent texts are left out, a request without number is not sent.
    void Lookup(const char* src, const char* number, const char* prefixIntl, const char* prefixNtl,
                const char* prefixExt, const char* country, const char* area, const char* subscriber);

private:
    SignalingApp* app;
};
