/*
 * Reads phone apps and avatar details out of parsed JSON and hands them over as plain values. Both
 * readers accept a missing or wrongly typed API node and then report nothing. Absent texts travel
 * as null to the callback and as empty optionals in stored objects.
 */
#include "client/signaling/signaling_app_phone_apps.h"

#include <cstring>

#include "client/core/json.h"

namespace {

std::optional<std::string> opt(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// Null equals only an empty optional: a missing title and an empty title count as different.
bool same(const std::optional<std::string>& a, const char* b) {
    return b ? a && *a == b : !a;
}

// A member that is an object, else none (a text or number of the same name does not count).
uint16_t object_member(json_io& json, uint16_t parent, const char* name) {
    uint16_t id = json.get_object(parent, name);
    return id != JSON_ID_NONE && json.item(id).type == JSON_TYPE_OBJECT ? id : JSON_ID_NONE;
}

} // namespace

SignalingAppPhoneApps::SignalingAppPhoneApps(const char* hw, const char* type, const char* title, const char* url)
    : hw(opt(hw)), type(opt(type)), title(opt(title)), url(opt(url)) {}

// The trailing underscores keep the fields reachable, since a parameter named hw would hide the
// field.
bool SignalingAppPhoneApps::Same(const char* hw_, const char* type_, const char* title_, const char* url_) const {
    return same(hw, hw_) && same(type, type_) && same(title, title_) && same(url, url_);
}

void signaling_read_phone_apps(
    json_io& json, uint16_t api,
    const std::function<void(const char* hw, const char* type, const char* title, const char* url)>& app) {
    if (api == JSON_ID_NONE || json.item(api).type != JSON_TYPE_OBJECT) return;
    for (uint16_t member = json.first_child(api, JSON_TYPE_OBJECT); member != JSON_ID_NONE;
         member = json.next_child(api, JSON_TYPE_OBJECT, member)) {
        // The member's own name is the hw value: "a1": {"info": {"type": "x"}} leads to app("a1",
        // "x", null, null).
        const char* hw = json.item(member).name;
        uint16_t info = object_member(json, member, "info");
        const char* type = info != JSON_ID_NONE ? json.get_string(info, "type") : nullptr;
        // An entry without a type is skipped and the loop goes on, while title and url may be
        // missing.
        if (!hw || !type) continue;
        app(hw, type, json.get_string(member, "title"), json.get_string(member, "url"));
    }
}

SignalingAvatarUpdate signaling_read_avatar_update(json_io& json, uint16_t api) {
    SignalingAvatarUpdate update;
    if (api == JSON_ID_NONE || json.item(api).type != JSON_TYPE_OBJECT) return update;
    uint16_t users = object_member(json, api, "usersapis");
    if (users == JSON_ID_NONE) return update;
    // Set even if url and info turn out to be missing, so callers have to check those separately.
    update.present = true;
    update.url = opt(json.get_string(users, "url"));
    uint16_t info = object_member(json, users, "info");
    if (info == JSON_ID_NONE) return update;
    update.info = true;
    update.domain = opt(json.get_string(info, "domain"));
    update.filename = opt(json.get_string(info, "filename"));
    update.token = opt(json.get_string(info, "token"));
    return update;
}
