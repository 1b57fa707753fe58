#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/core/istd_list.h"

class json_io;

// One phone app the PBX's phone API announced: the provider name it is listed under (hw), its
// type ("softphone", "phone", ...), title and url. Entries are kept for the app's lifetime.
class SignalingAppPhoneApps : public istd::listElement<SignalingAppPhoneApps> {
public:
    SignalingAppPhoneApps(const char* hw, const char* type, const char* title, const char* url);

    // All four texts equal (absent equal to absent).
    bool Same(const char* hw, const char* type, const char* title, const char* url) const;

    std::optional<std::string> hw, type, title, url;
};

// The phone API's entry of an update ("apis" member): every app with "info" and a "type" in it,
// as (hw, type, title, url).
void signaling_read_phone_apps(
    json_io& json, uint16_t api,
    const std::function<void(const char* hw, const char* type, const char* title, const char* url)>& app);

// The avatar API's entry of an update: "usersapis" {"url", "info": {"domain", "filename", "token"}}.
struct SignalingAvatarUpdate {
    bool present = false; // "usersapis" was there
    bool info = false;    // with "info"
    std::optional<std::string> url, domain, filename, token;
};
SignalingAvatarUpdate signaling_read_avatar_update(json_io& json, uint16_t api);
