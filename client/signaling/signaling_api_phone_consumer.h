#pragma once

#include "client/appplatform/api_websocket_client.h"

class SignalingApp;

// The PBX's phone API ("com.quorvalinde.phone"): which phone apps exist, which is the user's default
// phone provider, and the request that configures the softphone.
class SignalingApiPhoneConsumer : public ApiConsumer {
public:
    SignalingApiPhoneConsumer(ApiWebsocketClient* client, SignalingApp* app);
    ~SignalingApiPhoneConsumer() override;

    void ApiConsumerUpdate(json_io& json, uint16_t api) override;
    void ApiConsumerDefaultProvider(const char* provider) override;
    // {"mt": "ConfigureSoftphone"} to the provider.
    void ConfigureSoftphone(const char* provider);

private:
    SignalingApp* app;
};
