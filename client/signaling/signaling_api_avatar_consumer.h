#pragma once

#include <optional>
#include <string>

#include "client/appplatform/api_websocket_client.h"

class SignalingApp;

// The PBX's avatar API ("com.quorvalinde.avatar"): the base address and credentials of caller
// pictures. The salt is drawn once, when the consumer is made.
class SignalingApiAvatarConsumer : public ApiConsumer {
public:
    SignalingApiAvatarConsumer(ApiWebsocketClient* client, SignalingApp* app);
    ~SignalingApiAvatarConsumer() override;

    void ApiConsumerUpdate(json_io& json, uint16_t api) override;
    // The picture address of sip for the own user, or none without base address, user, dn, sip or
    // token. appdomain is only traced.
    std::optional<std::string> GetAvatarUrl(const char* sip, const char* dn, const char* domain, const char* appdomain,
                                            const char* user) const;

    const std::string& Salt() const { return salt; }
    const char* Base() const { return base ? base->c_str() : nullptr; }

private:
    SignalingApp* app;
    std::string salt;
    std::optional<std::string> url, base, domain, filename, token;
};
