#include "client/signaling/signaling_api_avatar_consumer.h"

#include <cstring>
#include <vector>

#include "client/core/hash.h"
#include "client/core/random.h"
#include "client/core/str.h"
#include "client/signaling/signaling_app.h"
#include "client/signaling/signaling_app_phone_apps.h"

namespace {

std::string encoded(const std::string& text) {
    std::vector<char> out(3 * text.size() + 1);
    str::url_encode(text.c_str(), out.data(), out.size());
    return out.data();
}

} // namespace

SignalingApiAvatarConsumer::SignalingApiAvatarConsumer(ApiWebsocketClient* client, SignalingApp* app)
    : ApiConsumer(client, "com.quorvalinde.avatar"), app(app) {
    char text[16];
    random_string(text, sizeof(text));
    salt.assign(text, sizeof(text));
}

SignalingApiAvatarConsumer::~SignalingApiAvatarConsumer() {
    app->Log("SignalingApiAvatarConsumer(%p)::~SignalingApiAvatarConsumer", static_cast<void*>(this));
}

void SignalingApiAvatarConsumer::ApiConsumerUpdate(json_io& json, uint16_t api) {
    SignalingAvatarUpdate update = signaling_read_avatar_update(json, api);
    if (!update.present) return;
    url = update.url;
    if (update.info) {
        domain = update.domain;
        filename = update.filename;
        token = update.token;
    }
    base.reset();
    if (url && filename) {
        size_t slash = url->rfind('/');
        base = (slash == std::string::npos ? std::string() : url->substr(0, slash + 1)) + *filename;
    }
    app->Log("SignalingApiAvatarConsumer::ApiConsumerUpdate base=%s domain=%s", base ? base->c_str() : "-",
             domain ? domain->c_str() : "-");
}

std::optional<std::string> SignalingApiAvatarConsumer::GetAvatarUrl(const char* sip, const char* dn,
                                                                    const char* domainName, const char* appdomain,
                                                                    const char* user) const {
    if (!base || !user || !dn || !sip || !token) return std::nullopt;
    app->Log("SignalingApiAvatarConsumer::GetAvatarUrl appdomain=%s", appdomain ? appdomain : "-");
    const char* at = std::strchr(sip, '@');
    std::string name = at ? std::string(sip, at) : std::string(sip);
    hash h;
    h.init(HASH_SHA256);
    h.update(token->data(), token->size());
    h.update(salt.data(), salt.size());
    h.update(name.data(), name.size());
    unsigned char digest[HASH_MAX_DIGEST_SIZE];
    h.final(digest);
    char hex[2 * HASH_MAX_DIGEST_SIZE + 1];
    str::to_hex(digest, hash::digest_size(HASH_SHA256), hex);
    // every value of the query is encoded: a user or domain with "&" or "#" must not add parameters
    std::string result = *base + "?sip=" + encoded(name) + "&salt=" + salt + "&auth=" + encoded(hex) +
                         "&size=240&dn=" + encoded(dn) + "&user=" + encoded(user) + "&dom=@" +
                         encoded(domainName ? domainName : "");
    if (!std::strcmp(sip, user)) result += "&no-cache";
    return result;
}
