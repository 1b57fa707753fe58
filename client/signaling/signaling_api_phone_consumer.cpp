#include "client/signaling/signaling_api_phone_consumer.h"

#include "client/signaling/signaling_app.h"
#include "client/signaling/signaling_app_phone_apps.h"

SignalingApiPhoneConsumer::SignalingApiPhoneConsumer(ApiWebsocketClient* client, SignalingApp* app)
    : ApiConsumer(client, "com.quorvalinde.phone"), app(app) {}

SignalingApiPhoneConsumer::~SignalingApiPhoneConsumer() {
    app->Log("SignalingApiPhoneConsumer(%p)::~SignalingApiPhoneConsumer", static_cast<void*>(this));
}

void SignalingApiPhoneConsumer::ApiConsumerUpdate(json_io& json, uint16_t api) {
    signaling_read_phone_apps(json, api, [this](const char* hw, const char* type, const char* title, const char* url) {
        app->PhoneAppAvailable(hw, type, title, url);
    });
}

void SignalingApiPhoneConsumer::ApiConsumerDefaultProvider(const char* provider) {
    app->DefaultApiProvider(provider);
}

void SignalingApiPhoneConsumer::ConfigureSoftphone(const char* provider) {
    app->Log("SignalingApiPhoneConsumer::ConfigureSoftphone %s", provider ? provider : "");
    if (provider) SendRequest(provider, nullptr, R"({"mt":"ConfigureSoftphone"})");
}
